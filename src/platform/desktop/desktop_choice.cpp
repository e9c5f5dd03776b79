#include "platform/desktop/desktop_choice.hpp"

namespace quillet {

namespace {

bool wayland(const DesktopDescription& d) { return d.session == SessionType::Wayland; }

// GNOME's GlobalShortcuts portal came with GNOME 48; an older GNOME that
// shows the interface has it from another desktop's backend, which cannot
// take a key on Mutter.
bool gnome_portal_shortcuts(const DesktopDescription& d) {
    return d.global_shortcuts_portal > 0 && (!d.version.known() || d.version.at_least(48));
}

// Plasma 5.27's portal binds nothing that BindShortcuts lists.
bool kde_portal_shortcuts(const DesktopDescription& d) {
    return d.global_shortcuts_portal > 0 && (!d.version.known() || d.version.at_least(6, 1));
}

}  // namespace

ShortcutRoute choose_shortcut(const DesktopDescription& d) {
    if (!wayland(d)) return ShortcutRoute::XGrabKey;
    if (d.sway_ipc) return ShortcutRoute::SwayBinding;
    if (d.is_kde()) {
        if (d.kglobalaccel) return ShortcutRoute::KGlobalAccel;
        return kde_portal_shortcuts(d) ? ShortcutRoute::GlobalShortcutsPortal
                                       : ShortcutRoute::UserBound;
    }
    if (d.is_gnome()) {
        if (gnome_portal_shortcuts(d)) return ShortcutRoute::GlobalShortcutsPortal;
        return d.gnome_custom_keybindings ? ShortcutRoute::GnomeCustomKeybinding
                                          : ShortcutRoute::UserBound;
    }
    return d.global_shortcuts_portal > 0 ? ShortcutRoute::GlobalShortcutsPortal
                                         : ShortcutRoute::UserBound;
}

ClipboardRoute choose_clipboard(const DesktopDescription& d) {
    if (!wayland(d)) return ClipboardRoute::X11Selection;
    if (d.ext_data_control) return ClipboardRoute::ExtDataControl;
    if (d.wlr_data_control) return ClipboardRoute::WlrDataControl;
    if (d.clipboard_portal > 0 && d.remote_desktop_portal > 0)
        return ClipboardRoute::ClipboardPortal;
    if (d.is_gnome() && d.mutter_remote_desktop) return ClipboardRoute::MutterRemoteDesktop;
    return ClipboardRoute::Missing;
}

KeysRoute choose_keys(const DesktopDescription& d) {
    if (!wayland(d)) return KeysRoute::XTest;
    if (d.virtual_keyboard) return KeysRoute::VirtualKeyboard;
    // KWin offers it only where the installed desktop file named quillet: no
    // dialog, unlike the portal.
    if (d.kwin_fake_input) return KeysRoute::KWinFakeInput;
    const ClipboardRoute clipboard = choose_clipboard(d);
    // Mutter's session carries both, or neither.
    if (clipboard == ClipboardRoute::MutterRemoteDesktop) return KeysRoute::MutterRemoteDesktop;
    if (d.remote_desktop_portal > 0) {
        // A capture needs the clipboard too: without it, the permission
        // dialog would be asked at every start for nothing.
        return clipboard == ClipboardRoute::Missing ? KeysRoute::RemoteDesktopNotAsked
                                                    : KeysRoute::RemoteDesktopPortal;
    }
    return KeysRoute::Missing;
}

FocusRoute choose_focus(const DesktopDescription& d) {
    if (!wayland(d)) return FocusRoute::X11ActiveWindow;
    if (d.sway_ipc) return FocusRoute::SwayTree;
    if (d.is_kde()) return FocusRoute::KWin;
    return FocusRoute::Untold;
}

DesktopChoice choose_backends(const DesktopDescription& d) {
    return {choose_shortcut(d), choose_keys(d), choose_clipboard(d), choose_focus(d)};
}

std::string missing_keys_message(const DesktopDescription& d) {
    if (wayland(d) && !d.compositor_answered)
        return "le compositeur Wayland ne répond pas : quillet ne peut pas envoyer Ctrl+C ni "
               "Ctrl+V";
    return "ce bureau Wayland n'offre ni clavier virtuel (zwp_virtual_keyboard_manager_v1) ni "
           "portail RemoteDesktop avec clavier : quillet ne peut pas envoyer Ctrl+C ni Ctrl+V";
}

std::string missing_clipboard_message(const DesktopDescription& d) {
    if (wayland(d) && !d.compositor_answered) return "le compositeur Wayland ne répond pas";
    std::string message =
        "ce bureau Wayland n'offre pas l'accès au presse-papiers en arrière-plan (ni "
        "data-control, ni portail Clipboard";
    if (d.remote_desktop_portal > 0 && d.clipboard_portal == 0) {
        message += " : le portail de ce système est trop ancien";
    }
    return message + ")";
}

std::string missing_focus_message(const DesktopDescription& d) {
    if (d.is_gnome()) {
        return "GNOME ne dit pas quelle fenêtre a le focus sans extension : le texte réécrit va à "
               "la fenêtre active au moment du collage";
    }
    return "ce bureau ne dit pas quelle fenêtre a le focus : le texte réécrit va à la fenêtre "
           "active au moment du collage";
}

DesktopCapabilities describe_choice(const DesktopDescription& d, const DesktopChoice& c) {
    DesktopCapabilities found;
    found.session = wayland(d) ? "wayland" : "x11";
    found.desktop = d.desktop;
    switch (c.shortcut) {
        case ShortcutRoute::XGrabKey:
            found.shortcut = {true, "XGrabKey"};
            break;
        case ShortcutRoute::SwayBinding:
            found.shortcut = {true, "liaison sway"};
            break;
        case ShortcutRoute::GlobalShortcutsPortal:
            found.shortcut = {true, "portail GlobalShortcuts"};
            break;
        case ShortcutRoute::KGlobalAccel:
            found.shortcut = {true, "kglobalaccel (raccourcis globaux de KDE)"};
            break;
        case ShortcutRoute::GnomeCustomKeybinding:
            // Available once the user has set it up (the platform looks).
            found.shortcut = {
                false, "raccourci personnalisé de GNOME à créer : « Configurer Ctrl+Alt+E »"};
            found.gnome_keybinding_offered = true;
            break;
        case ShortcutRoute::UserBound:
            found.shortcut = {false, "aucun raccourci global offert : à lier dans le bureau"};
            break;
    }
    switch (c.keys) {
        case KeysRoute::XTest:
            found.keys = {true, "XTest"};
            break;
        case KeysRoute::VirtualKeyboard:
            found.keys = {true, "clavier virtuel Wayland"};
            break;
        case KeysRoute::KWinFakeInput:
            found.keys = {true, "entrée simulée de KWin (fake-input)"};
            break;
        case KeysRoute::RemoteDesktopPortal:
            found.keys = {true, d.remote_desktop_portal >= 2
                                    ? "portail RemoteDesktop (autorisation demandée une fois, "
                                      "retenue par le bureau)"
                                    : "portail RemoteDesktop (autorisation demandée au lancement)"};
            break;
        case KeysRoute::MutterRemoteDesktop:
            found.keys = {true,
                          "interface RemoteDesktop de Mutter (D-Bus propre à GNOME, sans dialogue, "
                          "que GNOME peut changer)"};
            break;
        case KeysRoute::RemoteDesktopNotAsked:
            found.keys = {false,
                          "portail RemoteDesktop non demandé : sans presse-papiers, quillet ne "
                          "pourrait rien capturer"};
            break;
        case KeysRoute::Missing:
            found.keys = {false, missing_keys_message(d)};
            break;
    }
    switch (c.clipboard) {
        case ClipboardRoute::X11Selection:
            found.clipboard = {true, "CLIPBOARD (X11)"};
            break;
        case ClipboardRoute::ExtDataControl:
            found.clipboard = {true, "data-control (ext)"};
            break;
        case ClipboardRoute::WlrDataControl:
            found.clipboard = {true, "data-control (wlr)"};
            break;
        case ClipboardRoute::ClipboardPortal:
            found.clipboard = {true, "portail Clipboard (session RemoteDesktop)"};
            break;
        case ClipboardRoute::MutterRemoteDesktop:
            found.clipboard = {true,
                               "interface RemoteDesktop de Mutter, le temps d'une capture "
                               "(l'icône de partage d'écran de GNOME s'allume alors)"};
            break;
        case ClipboardRoute::Missing:
            found.clipboard = {false, missing_clipboard_message(d)};
            break;
    }
    switch (c.focus) {
        case FocusRoute::X11ActiveWindow:
            found.focus = {true, "fenêtre active (X11)"};
            break;
        case FocusRoute::SwayTree:
            found.focus = {true, "arbre des fenêtres de sway (IPC)"};
            break;
        case FocusRoute::KWin:
            found.focus = {true, "KWin"};
            break;
        case FocusRoute::Untold:
            found.focus = {false, missing_focus_message(d)};
            break;
    }
    return found;
}

std::string startup_line(const DesktopDescription& d, const DesktopChoice& c) {
    std::string line = "quillet : session ";
    if (!wayland(d)) {
        line += "X11";
    } else {
        line += "Wayland";
        if (!d.desktop.empty()) {
            line += " (" + d.desktop;
            if (d.version.known())
                line +=
                    " " + std::to_string(d.version.major) + "." + std::to_string(d.version.minor);
            line += ")";
        }
    }
    line += " ; raccourci : ";
    switch (c.shortcut) {
        case ShortcutRoute::XGrabKey:
            line += "XGrabKey";
            break;
        case ShortcutRoute::SwayBinding:
            line += "liaison sway";
            break;
        case ShortcutRoute::GlobalShortcutsPortal:
            line += "portail GlobalShortcuts";
            break;
        case ShortcutRoute::KGlobalAccel:
            line += "kglobalaccel";
            break;
        case ShortcutRoute::GnomeCustomKeybinding:
            line += "raccourci personnalisé GNOME (« quillet --trigger »)";
            break;
        case ShortcutRoute::UserBound:
            line += "à lier dans le bureau à « quillet --trigger »";
            break;
    }
    line += " ; frappes : ";
    switch (c.keys) {
        case KeysRoute::XTest:
            line += "XTest";
            break;
        case KeysRoute::VirtualKeyboard:
            line += "clavier virtuel";
            break;
        case KeysRoute::KWinFakeInput:
            line += "entrée simulée de KWin";
            break;
        case KeysRoute::RemoteDesktopPortal:
            line += "portail RemoteDesktop";
            break;
        case KeysRoute::MutterRemoteDesktop:
            line += "RemoteDesktop de Mutter";
            break;
        case KeysRoute::RemoteDesktopNotAsked:
            line += "portail RemoteDesktop non demandé";
            break;
        case KeysRoute::Missing:
            line += "absentes";
            break;
    }
    line += " ; presse-papiers : ";
    switch (c.clipboard) {
        case ClipboardRoute::X11Selection:
            line += "CLIPBOARD";
            break;
        case ClipboardRoute::ExtDataControl:
            line += "ext-data-control";
            break;
        case ClipboardRoute::WlrDataControl:
            line += "data-control";
            break;
        case ClipboardRoute::ClipboardPortal:
            line += "portail Clipboard";
            break;
        case ClipboardRoute::MutterRemoteDesktop:
            line += "RemoteDesktop de Mutter";
            break;
        case ClipboardRoute::Missing:
            line += "absent";
            break;
    }
    line += " ; focus : ";
    switch (c.focus) {
        case FocusRoute::X11ActiveWindow:
            line += "X11";
            break;
        case FocusRoute::SwayTree:
            line += "IPC sway";
            break;
        case FocusRoute::KWin:
            line += "KWin";
            break;
        case FocusRoute::Untold:
            line += "inconnu";
            break;
    }
    return line;
}

}  // namespace quillet
