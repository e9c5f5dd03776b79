// The backend chosen per facility for each desktop users run, from the
// description the platform probes at start.
#include "platform/desktop/desktop_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

DesktopDescription wayland(std::string desktop, DesktopVersion version) {
    DesktopDescription d;
    d.session = SessionType::Wayland;
    d.desktop = std::move(desktop);
    d.version = version;
    d.compositor_answered = true;
    return d;
}

// Debian 12, Ubuntu 22.04: portal 1.16 with RemoteDesktop v1 only.
DesktopDescription gnome_43() {
    auto d = wayland("GNOME", {43, 9});
    d.remote_desktop_portal = 1;
    d.mutter_remote_desktop = true;
    d.gnome_custom_keybindings = true;
    return d;
}

// Ubuntu 24.04: a remembered RemoteDesktop and the Clipboard portal.
DesktopDescription gnome_46() {
    auto d = wayland("ubuntu:GNOME", {46, 0});
    d.remote_desktop_portal = 2;
    d.clipboard_portal = 1;
    d.mutter_remote_desktop = true;
    d.gnome_custom_keybindings = true;
    return d;
}

// Debian 13, Fedora 42+: GNOME's own GlobalShortcuts and the host registry.
DesktopDescription gnome_48() {
    auto d = gnome_46();
    d.desktop = "GNOME";
    d.version = {48, 2};
    d.global_shortcuts_portal = 1;
    d.host_registry = true;
    return d;
}

// Debian 12, Kubuntu 24.04: wlr data-control, portal 1.16 with the KDE backend.
DesktopDescription kde_527() {
    auto d = wayland("KDE", {5, 0});
    d.wlr_data_control = true;
    d.remote_desktop_portal = 1;
    d.global_shortcuts_portal = 1;
    d.kglobalaccel = true;
    return d;
}

DesktopDescription kde_6() {
    auto d = wayland("KDE", {6, 0});
    d.ext_data_control = true;
    d.remote_desktop_portal = 2;
    d.clipboard_portal = 1;
    d.global_shortcuts_portal = 1;
    d.kglobalaccel = true;
    return d;
}

DesktopDescription sway() {
    auto d = wayland("sway", {});
    d.virtual_keyboard = true;
    d.wlr_data_control = true;
    d.sway_ipc = true;
    return d;
}

DesktopDescription x11() {
    DesktopDescription d;
    d.desktop = "XFCE";
    return d;
}

struct Row {
    const char* name;
    DesktopDescription desktop;
    DesktopChoice expected;
    const char* line;
};

std::vector<Row> rows() {
    // A GNOME 43 where another desktop's portal backend shows GlobalShortcuts.
    auto gnome_43_kde_backend = gnome_43();
    gnome_43_kde_backend.global_shortcuts_portal = 1;
    // Mutter's interface gone: the portal alone cannot carry a capture.
    auto gnome_43_no_mutter = gnome_43();
    gnome_43_no_mutter.mutter_remote_desktop = false;
    gnome_43_no_mutter.gnome_custom_keybindings = false;
    // A KDE whose kglobalaccel is missing: 5.27's portal binds nothing.
    auto kde_527_bare = kde_527();
    kde_527_bare.kglobalaccel = false;
    auto kde_527_installed = kde_527();
    kde_527_installed.kwin_fake_input = true;
    auto kde_61_bare = kde_6();
    kde_61_bare.kglobalaccel = false;
    kde_61_bare.version = {6, 1};
    auto hyprland = wayland("Hyprland", {});
    hyprland.virtual_keyboard = true;
    hyprland.wlr_data_control = true;
    hyprland.global_shortcuts_portal = 1;
    auto silent = wayland("", {});
    silent.compositor_answered = false;
    return {
        {"GNOME 42-44",
         gnome_43(),
         {ShortcutRoute::GnomeCustomKeybinding, KeysRoute::MutterRemoteDesktop,
          ClipboardRoute::MutterRemoteDesktop, FocusRoute::Untold},
         "quillet : session Wayland (GNOME 43.9) ; raccourci : raccourci personnalisé GNOME "
         "(« quillet --trigger ») ; frappes : RemoteDesktop de Mutter ; presse-papiers : "
         "RemoteDesktop de Mutter ; focus : inconnu"},
        {"GNOME 43 with a KDE portal backend",
         gnome_43_kde_backend,
         {ShortcutRoute::GnomeCustomKeybinding, KeysRoute::MutterRemoteDesktop,
          ClipboardRoute::MutterRemoteDesktop, FocusRoute::Untold},
         nullptr},
        {"GNOME 43 without mutter's interface",
         gnome_43_no_mutter,
         {ShortcutRoute::UserBound, KeysRoute::RemoteDesktopNotAsked, ClipboardRoute::Missing,
          FocusRoute::Untold},
         "quillet : session Wayland (GNOME 43.9) ; raccourci : à lier dans le bureau à "
         "« quillet --trigger » ; frappes : portail RemoteDesktop non demandé ; presse-papiers : "
         "absent ; focus : inconnu"},
        {"GNOME 45-47",
         gnome_46(),
         {ShortcutRoute::GnomeCustomKeybinding, KeysRoute::RemoteDesktopPortal,
          ClipboardRoute::ClipboardPortal, FocusRoute::Untold},
         "quillet : session Wayland (ubuntu:GNOME 46.0) ; raccourci : raccourci personnalisé "
         "GNOME (« quillet --trigger ») ; frappes : portail RemoteDesktop ; presse-papiers : "
         "portail Clipboard ; focus : inconnu"},
        {"GNOME 48+",
         gnome_48(),
         {ShortcutRoute::GlobalShortcutsPortal, KeysRoute::RemoteDesktopPortal,
          ClipboardRoute::ClipboardPortal, FocusRoute::Untold},
         "quillet : session Wayland (GNOME 48.2) ; raccourci : portail GlobalShortcuts ; "
         "frappes : portail RemoteDesktop ; presse-papiers : portail Clipboard ; focus : "
         "inconnu"},
        {"KDE 5.27",
         kde_527(),
         {ShortcutRoute::KGlobalAccel, KeysRoute::RemoteDesktopPortal,
          ClipboardRoute::WlrDataControl, FocusRoute::KWin},
         "quillet : session Wayland (KDE 5.0) ; raccourci : kglobalaccel ; frappes : portail "
         "RemoteDesktop ; presse-papiers : data-control ; focus : KWin"},
        {"KDE 5.27, quillet installed (its desktop file grants fake input)",
         kde_527_installed,
         {ShortcutRoute::KGlobalAccel, KeysRoute::KWinFakeInput, ClipboardRoute::WlrDataControl,
          FocusRoute::KWin},
         "quillet : session Wayland (KDE 5.0) ; raccourci : kglobalaccel ; frappes : entrée "
         "simulée de KWin ; presse-papiers : data-control ; focus : KWin"},
        {"KDE 5.27 without kglobalaccel",
         kde_527_bare,
         {ShortcutRoute::UserBound, KeysRoute::RemoteDesktopPortal, ClipboardRoute::WlrDataControl,
          FocusRoute::KWin},
         nullptr},
        {"KDE 6.x",
         kde_6(),
         {ShortcutRoute::KGlobalAccel, KeysRoute::RemoteDesktopPortal,
          ClipboardRoute::ExtDataControl, FocusRoute::KWin},
         "quillet : session Wayland (KDE 6.0) ; raccourci : kglobalaccel ; frappes : portail "
         "RemoteDesktop ; presse-papiers : ext-data-control ; focus : KWin"},
        {"KDE 6.1 without kglobalaccel",
         kde_61_bare,
         {ShortcutRoute::GlobalShortcutsPortal, KeysRoute::RemoteDesktopPortal,
          ClipboardRoute::ExtDataControl, FocusRoute::KWin},
         nullptr},
        {"sway",
         sway(),
         {ShortcutRoute::SwayBinding, KeysRoute::VirtualKeyboard, ClipboardRoute::WlrDataControl,
          FocusRoute::SwayTree},
         "quillet : session Wayland (sway) ; raccourci : liaison sway ; frappes : clavier "
         "virtuel ; presse-papiers : data-control ; focus : IPC sway"},
        {"Hyprland",
         hyprland,
         {ShortcutRoute::GlobalShortcutsPortal, KeysRoute::VirtualKeyboard,
          ClipboardRoute::WlrDataControl, FocusRoute::Untold},
         nullptr},
        {"a compositor that does not answer",
         silent,
         {ShortcutRoute::UserBound, KeysRoute::Missing, ClipboardRoute::Missing,
          FocusRoute::Untold},
         "quillet : session Wayland ; raccourci : à lier dans le bureau à « quillet --trigger » "
         "; frappes : absentes ; presse-papiers : absent ; focus : inconnu"},
        {"X11",
         x11(),
         {ShortcutRoute::XGrabKey, KeysRoute::XTest, ClipboardRoute::X11Selection,
          FocusRoute::X11ActiveWindow},
         "quillet : session X11 ; raccourci : XGrabKey ; frappes : XTest ; presse-papiers : "
         "CLIPBOARD ; focus : X11"},
    };
}

TEST(DesktopChoice, EachDesktopGetsItsBackendsAndOneLineSayingSo) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const DesktopChoice choice = choose_backends(row.desktop);
        EXPECT_EQ(choice.shortcut, row.expected.shortcut);
        EXPECT_EQ(choice.keys, row.expected.keys);
        EXPECT_EQ(choice.clipboard, row.expected.clipboard);
        EXPECT_EQ(choice.focus, row.expected.focus);
        if (row.line != nullptr) {
            EXPECT_EQ(startup_line(row.desktop, choice), row.line);
        }
    }
}

TEST(DesktopChoice, TheDiagnosticsFollowTheChoice) {
    const auto gnome = gnome_43();
    const auto found = describe_choice(gnome, choose_backends(gnome));
    EXPECT_EQ(found.session, "wayland");
    EXPECT_EQ(found.desktop, "GNOME");
    // Usable once the user has let quillet write the keybinding.
    EXPECT_FALSE(found.shortcut.available);
    EXPECT_TRUE(found.gnome_keybinding_offered);
    // GNOME's private interface is named as such.
    EXPECT_TRUE(found.keys.available);
    EXPECT_NE(found.keys.mechanism.find("Mutter"), std::string::npos);
    EXPECT_NE(found.keys.mechanism.find("que GNOME peut changer"), std::string::npos);
    EXPECT_TRUE(found.clipboard.available);
    EXPECT_FALSE(found.focus.available);
    EXPECT_NE(found.focus.mechanism.find("sans extension"), std::string::npos);

    const auto old_portal = describe_choice(
        [] {
            auto d = gnome_43();
            d.mutter_remote_desktop = false;
            return d;
        }(),
        {ShortcutRoute::UserBound, KeysRoute::RemoteDesktopNotAsked, ClipboardRoute::Missing,
         FocusRoute::Untold});
    EXPECT_FALSE(old_portal.keys.available);
    EXPECT_FALSE(old_portal.clipboard.available);
    EXPECT_EQ(old_portal.clipboard.mechanism,
              "ce bureau Wayland n'offre pas l'accès au presse-papiers en arrière-plan (ni "
              "data-control, ni portail Clipboard : le portail de ce système est trop ancien)");
    EXPECT_FALSE(old_portal.gnome_keybinding_offered);

    const auto x = describe_choice(x11(), choose_backends(x11()));
    EXPECT_EQ(x.session, "x11");
    EXPECT_TRUE(x.shortcut.available && x.keys.available && x.clipboard.available &&
                x.focus.available);
}

TEST(DesktopChoice, VersionsAreReadFromWhatTheDesktopSays) {
    struct Case {
        const char* text;
        unsigned major, minor;
    };
    for (const Case& c :
         {Case{"43.9", 43, 9}, Case{"48.rc", 48, 0}, Case{"6", 6, 0}, Case{"5.27.5", 5, 27},
          Case{"", 0, 0}, Case{"GNOME", 0, 0}, Case{"0.1", 0, 0}, Case{"-5", 0, 0}}) {
        SCOPED_TRACE(c.text);
        const DesktopVersion v = parse_desktop_version(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
    }
    EXPECT_TRUE((DesktopVersion{48, 0}).at_least(48));
    EXPECT_FALSE((DesktopVersion{47, 9}).at_least(48));
    EXPECT_TRUE((DesktopVersion{6, 1}).at_least(6, 1));
    EXPECT_FALSE((DesktopVersion{6, 0}).at_least(6, 1));
}

}  // namespace
}  // namespace quillet
