#include "app/shortcut_registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/commands/program_commands.hpp"
#include "capture/capture.hpp"
#include "capture/replace.hpp"
#include "fake_host.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {
namespace {

using testing::Answer;

class HeldShortcuts final : public GlobalShortcuts {
public:
    Result<void> register_shortcut(const Shortcut& s, ShortcutHandler h) override {
        shortcut = s;
        handler = std::move(h);
        return {};
    }
    void press(std::chrono::steady_clock::time_point at) {
        handler(shortcut, ShortcutEvent{shortcut_id(shortcut), ShortcutState::Pressed, at});
    }
    Shortcut shortcut;
    ShortcutHandler handler;
};

TEST(RewriteShortcut, APressMadeDuringAPasteIsDropped) {
    testing::FakeShell shell;
    Services services;
    const AppConfig config = testing::test_config();
    App app{shell, services, config};
    auto clip = std::make_unique<testing::RecordingClipboard>();
    auto* clipboard = clip.get();
    services.clipboard = std::move(clip);
    services.injector = std::make_unique<testing::RecordingInjector>();
    auto held = std::make_unique<HeldShortcuts>();
    auto* shortcuts = held.get();
    services.shortcuts = std::move(held);
    Router router;
    register_program_commands(router, app);
    ASSERT_TRUE(register_rewrite_shortcut(app));

    const auto marker_writes = [&] {
        return std::count(clipboard->writes.begin(), clipboard->writes.end(),
                          std::string(kNoSelectionMarker));
    };
    const auto before_paste = std::chrono::steady_clock::now();
    Answer pasted;
    router.dispatch("replace_selection", {{"text", "réécrit"}}, pasted.reply());
    ASSERT_TRUE(pasted.ok());

    // The answer does not wait for the paste to settle; presses until then
    // are still dropped.
    const auto settled = services.capture.paste_done;
    EXPECT_GE(settled - before_paste, kPasteSettleDelay);
    // Pressed while the paste ran (it waited in the queue), or while it
    // settles: dropped.
    shortcuts->press(before_paste);
    shortcuts->press(settled - std::chrono::milliseconds(1));
    EXPECT_EQ(marker_writes(), 0);
    // Pressed after it: captured.
    shortcuts->press(settled);
    EXPECT_EQ(marker_writes(), 1);
}

}  // namespace
}  // namespace quillet
