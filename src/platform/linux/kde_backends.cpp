#include "platform/linux/kde_backends.hpp"

#include "platform/kde/kglobalaccel_shortcuts.hpp"
#include "platform/kde/kwin_focus_probe.hpp"
#include "platform/portal/portal_bus.hpp"

namespace quillet {

Result<std::unique_ptr<GlobalShortcuts>> make_kglobalaccel_shortcuts(
    std::shared_ptr<portal::Bus> bus, MainLoop& loop) {
    if (!bus) return fail("kglobalaccel : pas de bus de session");
    auto shortcuts = KGlobalAccelShortcuts::create(std::move(bus), loop);
    if (!shortcuts) return tl::unexpected(shortcuts.error());
    return std::unique_ptr<GlobalShortcuts>(std::move(*shortcuts));
}

Result<std::unique_ptr<FocusProbe>> make_kwin_focus_probe(std::shared_ptr<portal::Bus> bus) {
    if (!bus) return fail("KWin : pas de bus de session");
    auto probe = KWinFocusProbe::create(std::move(bus));
    if (!probe) return tl::unexpected(probe.error());
    return std::unique_ptr<FocusProbe>(std::move(*probe));
}

}  // namespace quillet
