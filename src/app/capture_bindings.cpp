#include "app/capture_bindings.hpp"

#include <algorithm>
#include <chrono>

#include "app/app.hpp"
#include "app/select_all_option.hpp"
#include "app/shell.hpp"
#include "capture/capture.hpp"
#include "capture/ctrl_shortcut.hpp"
#include "capture/focus.hpp"
#include "capture/key_injector.hpp"
#include "capture/payloads.hpp"
#include "capture/replace.hpp"

namespace quillet {
namespace {

constexpr const char* kNoClipboard = "aucun presse-papier";

auto injector_of(App& app) {
    return [&app](const char* label, char letter) -> Result<void> {
        if (!app.services.injector) return fail("aucun simulateur de clavier");
        return inject_on_main_thread(app.shell, *app.services.injector, label, letter);
    };
}

Sleeper& sleeper_of(App& app) {
    return app.services.sleeper ? *app.services.sleeper : system_sleeper();
}

// Gives the user's clipboard back when the paste's target has the rewrite;
// until then looks again from a main-loop timer. A later paste's give-back
// has its own timer.
void look_at_give_back(App& app, std::uint64_t serial) {
    auto& memory = app.services.capture;
    if (!memory.give_back || memory.give_back->serial != serial || !app.services.clipboard) return;
    const auto next =
        settle_give_back(*app.services.clipboard, system_clock(), app.services.focus.get(), memory);
    if (!next) return;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - system_clock().monotonic());
    (void)app.shell.run_after(std::max(wait, std::chrono::milliseconds(0)),
                              [&app, serial] { look_at_give_back(app, serial); });
}

}  // namespace

CaptureOutcome capture_selection(App& app) {
    if (!app.services.clipboard) {
        const auto started_at_ms = system_clock().wall_ms();
        const std::string message = std::string(kClipboardWriteErrorPrefix) + kNoClipboard;
        app.shell.emit(kCaptureErrorEvent, capture_error_payload(message, started_at_ms));
        return {fail(message), started_at_ms};
    }
    const CaptureDeps deps{
        *app.services.clipboard,
        system_clock(),
        sleeper_of(app),
        app.services.focus.get(),
        app.services.capture,
        injector_of(app),
        [&app] { return read_select_all_option(app); },
        [&app](std::string_view event, const OrderedJson& payload) {
            app.shell.emit(event, payload);
        },
    };
    return run_capture(deps);
}

Result<void> replace_selection(App& app, std::string_view text) {
    if (!app.services.clipboard)
        return fail(std::string(kClipboardWriteErrorPrefix) + kNoClipboard);
    const ReplaceDeps deps{*app.services.clipboard,  system_clock(),       sleeper_of(app),
                           app.services.focus.get(), app.services.capture, injector_of(app)};
    auto result = run_replace(deps, text);
    if (const auto& give_back = app.services.capture.give_back) {
        look_at_give_back(app, give_back->serial);
    }
    return result;
}

}  // namespace quillet
