#include "app/shortcut_registration.hpp"

#include "app/app.hpp"
#include "app/capture_bindings.hpp"

namespace quillet {

static_assert(shortcut_id(kRewriteShortcut) == 0x90017);

void press_rewrite_shortcut(App& app, std::chrono::steady_clock::time_point at) {
    // A press made while a paste was under way would take the clipboard
    // before the application has fetched the rewrite.
    if (at != decltype(at){} && at < app.services.capture.paste_done) return;
    (void)capture_selection(app);
}

Result<void> register_rewrite_shortcut(App& app) {
    if (!app.services.shortcuts) return fail("service de raccourcis absent");
    return app.services.shortcuts->register_shortcut(
        kRewriteShortcut, [&app](const Shortcut&, const ShortcutEvent& event) {
            if (event.state == ShortcutState::Pressed) press_rewrite_shortcut(app, event.at);
        });
}

}  // namespace quillet
