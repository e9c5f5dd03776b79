#include "platform/linux/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include "platform/linux/posix_file_system.hpp"
#include "temp_dir.hpp"

namespace quillet {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(XdgAutostart, QuotesTheExecutableAsTheDesktopEntryFormatRequires) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/quillet", R"("/usr/bin/quillet")"},
        {"/home/ana/My Apps/quillet", R"("/home/ana/My Apps/quillet")"},
        {"/opt/a\"b/quillet", R"("/opt/a\\"b/quillet")"},
        {"/opt/$HOME/`x`/quillet", R"("/opt/\\$HOME/\\`x\\`/quillet")"},
        {"/opt/back\\slash/quillet", R"("/opt/back\\\\slash/quillet")"},
        {"/opt/100%/quillet", R"("/opt/100%%/quillet")"},
        {"/opt/semi;colon&amp/quillet", R"("/opt/semi;colon&amp/quillet")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_exec_argument(c.path), c.exec) << c.path;
    }
}

TEST(XdgAutostart, EnableWritesAnEntryThatStartsTheExecutableWithNoArguments) {
    TempDir tmp;
    const auto dir = tmp.path() / "config" / "autostart";
    auto autostart = make_xdg_autostart(std::make_shared<PosixFileSystem>(), dir, "quillet",
                                        "/home/ana/Mes Applis/quillet");
    EXPECT_EQ(autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(read_text(dir / "quillet.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=quillet\n"
              "Exec=\"/home/ana/Mes Applis/quillet\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart->is_enabled(), true);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(dir / "quillet.desktop"));
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable());  // nothing to remove
}

TEST(XdgAutostart, AnEntryTheUserTurnedOffIsNotEnabledUntilEnabledAgain) {
    struct Case {
        std::string extra;
        bool enabled;
    };
    const Case cases[] = {
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"Hidden = true\n", false},
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"[Other Group]\nHidden=true\n", true},
        {"# Hidden=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        TempDir tmp;
        auto autostart = make_xdg_autostart(std::make_shared<PosixFileSystem>(), tmp.path(),
                                            "quillet", "/usr/bin/quillet");
        write_text(tmp.path() / "quillet.desktop",
                   "[Desktop Entry]\nType=Application\nName=quillet\nExec=\"/usr/bin/quillet\"\n" +
                       c.extra);
        EXPECT_EQ(autostart->is_enabled(), c.enabled);
        ASSERT_TRUE(autostart->enable());
        EXPECT_EQ(autostart->is_enabled(), true);
    }
}

TEST(XdgAutostart, FolderFollowsXdgConfigHome) {
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(xdg_autostart_dir(), std::filesystem::path("/tmp/cfg/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // a relative value is ignored
    ::setenv("HOME", "/home/ana", 1);
    EXPECT_EQ(xdg_autostart_dir(), std::filesystem::path("/home/ana/.config/autostart"));
    saved_config ? ::setenv("XDG_CONFIG_HOME", saved_config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    saved_home ? ::setenv("HOME", saved_home, 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace quillet
