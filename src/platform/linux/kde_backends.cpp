#include "platform/linux/kde_backends.hpp"

#include "platform/portal/portal_bus.hpp"

namespace quillet {

Result<std::unique_ptr<GlobalShortcuts>> make_kglobalaccel_shortcuts(std::shared_ptr<portal::Bus>,
                                                                     MainLoop&) {
    return fail("raccourci par kglobalaccel : pas encore construit dans cette version de quillet");
}

Result<std::unique_ptr<FocusProbe>> make_kwin_focus_probe(std::shared_ptr<portal::Bus>) {
    return fail("focus par KWin : pas encore construit dans cette version de quillet");
}

}  // namespace quillet
