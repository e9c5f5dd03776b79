#include <gtest/gtest.h>

#include "platform/wayland/sway_shortcuts.hpp"

namespace quillet {
namespace {

TEST(SwayBinding, KeysAreNamedAsSwayNamesThem) {
    struct Case {
        Shortcut shortcut;
        const char* keys;
    };
    const Case cases[] = {
        {{kModControl | kModAlt, PhysicalKey::KeyE}, "Ctrl+Mod1+e"},
        {{kModShift | kModSuper, PhysicalKey::Digit3}, "Shift+Mod4+3"},
        {{kModMeta, PhysicalKey::KeyZ}, "Mod4+z"},
    };
    for (const auto& c : cases) EXPECT_EQ(SwayShortcuts::binding_keys(c.shortcut), c.keys);
}

// sway strips one level of quotes and expands `$`; sh reads what is left.
TEST(SwayBinding, TheCommandSurvivesSwayAndShOrIsRefused) {
    struct Case {
        const char* path;
        const char* command;  // null: refused
    };
    const Case cases[] = {
        {"/usr/bin/quillet", R"(exec "'/usr/bin/quillet' --trigger")"},
        {"/home/anne/Mes programmes/quillet",
         R"(exec "'/home/anne/Mes programmes/quillet' --trigger")"},
        {"/home/zoé/quillet", R"(exec "'/home/zoé/quillet' --trigger")"},
        {"/opt/q$HOME/quillet", nullptr},
        {"/opt/l'app/quillet", nullptr},
        {"/opt/\"x\"/quillet", nullptr},
        {"/opt/a\\b/quillet", nullptr},
        {"/opt/a\nb/quillet", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto command = SwayShortcuts::trigger_command(c.path);
        if (c.command == nullptr) {
            ASSERT_FALSE(command) << c.path;
            EXPECT_NE(command.error().message.find("sway"), std::string::npos);
        } else {
            ASSERT_TRUE(command) << c.path << ": " << command.error().message;
            EXPECT_EQ(*command, c.command);
        }
    }
}

}  // namespace
}  // namespace quillet
