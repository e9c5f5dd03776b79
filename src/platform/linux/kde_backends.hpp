#pragma once

#include <memory>
#include <string>

#include "capture/focus.hpp"
#include "core/main_loop.hpp"
#include "core/result.hpp"
#include "services/global_shortcuts.hpp"

namespace quillet {

namespace portal {
class Bus;
}

// The KDE backends the desktop chooser picks (KGlobalAccel, KWin). A factory
// that fails makes the platform fall back (the user binds `quillet --trigger`;
// no focus check) and show the failure in the settings' diagnostics.
Result<std::unique_ptr<GlobalShortcuts>> make_kglobalaccel_shortcuts(
    std::shared_ptr<portal::Bus> bus, MainLoop& loop);
Result<std::unique_ptr<FocusProbe>> make_kwin_focus_probe(std::shared_ptr<portal::Bus> bus);

}  // namespace quillet
