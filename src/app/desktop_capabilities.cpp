#include "app/desktop_capabilities.hpp"

namespace quillet {

namespace {

Json facility_json(const DesktopFacility& facility) {
    return Json{{"available", facility.available}, {"mechanism", facility.mechanism}};
}

}  // namespace

Json capabilities_json(const DesktopCapabilities& c) {
    return Json{{"session", c.session},
                {"desktop", c.desktop},
                {"shortcut", facility_json(c.shortcut)},
                {"keys", facility_json(c.keys)},
                {"clipboard", facility_json(c.clipboard)},
                {"focus", facility_json(c.focus)},
                {"gnomeKeybinding",
                 Json{{"offered", c.gnome_keybinding_offered}, {"set", c.gnome_keybinding_set}}},
                {"triggerCommand", c.trigger_command}};
}

}  // namespace quillet
