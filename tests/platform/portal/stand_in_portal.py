#!/usr/bin/python3
"""A stand-in for the desktop portal on a private session bus.

Implements what quillet uses of org.freedesktop.portal.RemoteDesktop,
Clipboard and GlobalShortcuts (request objects, sessions, the Response
signal), records every call, and lets a test act as the desktop and the other
applications through org.quillet.StandIn at /org/quillet/StandIn.

  stand_in_portal.py [--refuse] [--no-clipboard] [--remote-desktop-version N]
"""

import argparse
import os

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SetSelection"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SelectionWrite"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="h" direction="out"/></method>
    <method name="SelectionWriteDone"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <method name="SelectionRead"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
    <signal name="SelectionOwnerChanged"><arg type="o"/><arg type="a{sv}"/></signal>
    <signal name="SelectionTransfer"><arg type="o"/><arg type="s"/><arg type="u"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

OBJECTS_XML = """
<node>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal></interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.quillet.StandIn">
    <method name="Calls"><arg type="as" direction="out"/></method>
    <method name="Shortcut"><arg type="s" direction="in"/><arg type="b" direction="in"/></method>
    <method name="Copy"><arg type="a{ss}" direction="in"/></method>
    <method name="Paste"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="PasteNeverDrained"><arg type="s" direction="in"/></method>
    <method name="CloseSessions"/>
  </interface>
</node>
"""


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class StandIn:
    def __init__(self, args):
        self.args = args
        self.calls = []
        self.sessions = {}  # path -> kind
        self.objects = {}  # path -> registration id
        self.shortcut_session = None
        self.remote_session = None
        self.shortcuts = {}
        self.selection = {}  # mime -> bytes, another application's copy
        self.session_types = []  # the session's own offer
        self.serial = 0
        self.pastes = {}  # serial -> (invocation, read fd, chunks)
        self.tokens = {}
        self.node = Gio.DBusNodeInfo.new_for_xml(XML)
        self.object_node = Gio.DBusNodeInfo.new_for_xml(OBJECTS_XML)
        self.control_node = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML)

    # --- bus plumbing ---

    def start(self, connection, _name):
        self.connection = connection
        for iface in self.node.interfaces:
            if iface.name.endswith("Clipboard") and self.args.no_clipboard:
                continue
            connection.register_object(PATH, iface, self.on_call, self.on_property, None)
        connection.register_object(
            "/org/quillet/StandIn", self.control_node.interfaces[0], self.on_control, None, None
        )

    def on_property(self, connection, sender, path, iface, name):
        if name == "version":
            if iface.endswith("RemoteDesktop"):
                return GLib.Variant("u", self.args.remote_desktop_version)
            return GLib.Variant("u", 1)
        if name == "AvailableDeviceTypes":
            return GLib.Variant("u", 1 | 2)
        return None

    def export(self, path, iface_name):
        iface = next(i for i in self.object_node.interfaces if i.name == iface_name)

        def on_close(connection, sender, p, i, method, params, invocation):
            self.calls.append(f"{iface_name.rsplit('.', 1)[1]}.Close")
            self.unexport(path)
            invocation.return_value(None)

        self.objects[path] = self.connection.register_object(path, iface, on_close, None, None)

    def unexport(self, path):
        reg = self.objects.pop(path, None)
        if reg is not None:
            self.connection.unregister_object(reg)

    def request(self, sender, options, code, results, then=None):
        token = options.get("handle_token", "t%d" % len(self.objects))
        path = f"{PATH}/request/{sender_part(sender)}/{token}"
        self.export(path, "org.freedesktop.portal.Request")

        def respond():
            if path in self.objects:
                self.connection.emit_signal(
                    None, path, "org.freedesktop.portal.Request", "Response",
                    GLib.Variant("(ua{sv})", (code, results)),
                )
                self.unexport(path)
                if then is not None:
                    GLib.timeout_add(50, then)
            return False

        GLib.timeout_add(20, respond)
        return GLib.Variant("(o)", (path,))

    def new_session(self, sender, options, kind):
        token = options.get("session_handle_token", "s%d" % len(self.sessions))
        path = f"{PATH}/session/{sender_part(sender)}/{token}"
        self.export(path, "org.freedesktop.portal.Session")
        self.sessions[path] = kind
        return path

    def emit(self, iface, signal, value):
        self.connection.emit_signal(None, PATH, "org.freedesktop.portal." + iface, signal, value)

    # --- the portals ---

    def on_call(self, connection, sender, path, iface, method, params, invocation):
        short = iface.rsplit(".", 1)[1]
        args = params.unpack()
        getattr(self, f"{short}_{method}")(sender, args, invocation)

    def RemoteDesktop_CreateSession(self, sender, args, invocation):
        self.calls.append("RemoteDesktop.CreateSession")
        session = self.new_session(sender, args[0], "remote")
        self.remote_session = session
        invocation.return_value(
            self.request(sender, args[0], 0, {"session_handle": GLib.Variant("s", session)})
        )

    def RemoteDesktop_SelectDevices(self, sender, args, invocation):
        session, options = args
        keys = sorted(k for k in options if k != "handle_token")
        self.calls.append(
            "RemoteDesktop.SelectDevices "
            + " ".join(f"{k}={options[k]}" for k in keys)
        )
        invocation.return_value(self.request(sender, options, 0, {}))

    def RemoteDesktop_Start(self, sender, args, invocation):
        session, _parent, options = args
        self.calls.append("RemoteDesktop.Start")
        if self.args.refuse:
            # As GNOME's portal does: the refused session is closed just after.
            invocation.return_value(
                self.request(sender, options, 1, {}, then=lambda: self.close_session(session))
            )
            return
        results = {"devices": GLib.Variant("u", 1)}
        if self.args.remote_desktop_version >= 2:
            results["restore_token"] = GLib.Variant("s", "token-%d" % len(self.calls))
        if getattr(self, "clipboard_requested", False):
            results["clipboard_enabled"] = GLib.Variant("b", True)
        invocation.return_value(self.request(sender, options, 0, results))

    def RemoteDesktop_NotifyKeyboardKeysym(self, sender, args, invocation):
        session, _options, keysym, state = args
        if session not in self.sessions:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotAllowed", "no session")
            return
        self.calls.append(f"RemoteDesktop.NotifyKeyboardKeysym {keysym} {state}")
        invocation.return_value(None)

    def Clipboard_RequestClipboard(self, sender, args, invocation):
        self.calls.append("Clipboard.RequestClipboard")
        self.clipboard_requested = True
        invocation.return_value(None)

    def Clipboard_SetSelection(self, sender, args, invocation):
        session, options = args
        self.session_types = list(options.get("mime_types", []))
        self.calls.append("Clipboard.SetSelection " + ",".join(self.session_types))
        invocation.return_value(None)
        self.emit(
            "Clipboard", "SelectionOwnerChanged",
            GLib.Variant("(oa{sv})", (session, {
                "mime_types": GLib.Variant("as", self.session_types),
                "session_is_owner": GLib.Variant("b", True),
            })),
        )

    def Clipboard_SelectionRead(self, sender, args, invocation):
        _session, mime = args
        self.calls.append("Clipboard.SelectionRead " + mime)
        read_end, write_end = os.pipe()
        os.write(write_end, self.selection.get(mime, b""))
        os.close(write_end)
        fds = Gio.UnixFDList.new_from_array([read_end])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    def Clipboard_SelectionWrite(self, sender, args, invocation):
        _session, serial = args
        self.calls.append("Clipboard.SelectionWrite")
        paste = self.pastes.get(serial)
        if paste is None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "serial")
            return
        read_end, write_end = os.pipe()
        paste["fd"] = read_end
        fds = Gio.UnixFDList.new_from_array([write_end])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    def Clipboard_SelectionWriteDone(self, sender, args, invocation):
        _session, serial, success = args
        invocation.return_value(None)
        self.calls.append(f"Clipboard.SelectionWriteDone {'true' if success else 'false'}")
        paste = self.pastes.pop(serial, None)
        if paste is None:
            return
        if paste["invocation"] is None:
            # Never drained: dropped unread.
            if paste.get("fd") is not None:
                os.close(paste["fd"])
            return
        data = b""
        if paste.get("fd") is not None:
            os.set_blocking(paste["fd"], False)
            try:
                while chunk := os.read(paste["fd"], 65536):
                    data += chunk
            except BlockingIOError:
                pass
            os.close(paste["fd"])
        paste["invocation"].return_value(
            GLib.Variant("(s)", (data.decode() if success else "<failed>",))
        )

    def GlobalShortcuts_CreateSession(self, sender, args, invocation):
        self.calls.append("GlobalShortcuts.CreateSession")
        session = self.new_session(sender, args[0], "shortcuts")
        self.shortcut_session = session
        invocation.return_value(
            self.request(sender, args[0], 0, {"session_handle": GLib.Variant("o", session)})
        )

    def GlobalShortcuts_BindShortcuts(self, sender, args, invocation):
        session, shortcuts, _parent, options = args
        for sid, details in shortcuts:
            self.shortcuts[sid] = details
            self.calls.append(
                f"GlobalShortcuts.BindShortcuts {sid} {details.get('preferred_trigger')}"
            )
        bound = [(sid, {"trigger_description": GLib.Variant("s", d.get("preferred_trigger", ""))})
                 for sid, d in shortcuts]
        code = 1 if self.args.refuse else 0
        invocation.return_value(
            self.request(sender, options, code, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})
        )

    # --- the test's hand ---

    def on_control(self, connection, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if method == "Calls":
            invocation.return_value(GLib.Variant("(as)", (self.calls,)))
        elif method == "Shortcut":
            sid, pressed = args
            self.emit(
                "GlobalShortcuts", "Activated" if pressed else "Deactivated",
                GLib.Variant("(osta{sv})", (self.shortcut_session or "/", sid, 0, {})),
            )
            invocation.return_value(None)
        elif method == "Copy":
            # Another application copies: the session no longer owns the selection.
            self.selection = {k: v.encode() for k, v in args[0].items()}
            self.emit(
                "Clipboard", "SelectionOwnerChanged",
                GLib.Variant("(oa{sv})", (self.remote_session, {
                    "mime_types": GLib.Variant("as", list(self.selection)),
                    "session_is_owner": GLib.Variant("b", False),
                })),
            )
            invocation.return_value(None)
        elif method == "Paste":
            # Another application pastes what the session offers.
            self.serial += 1
            self.pastes[self.serial] = {"invocation": invocation, "fd": None}
            self.emit(
                "Clipboard", "SelectionTransfer",
                GLib.Variant("(osu)", (self.remote_session, args[0], self.serial)),
            )
        elif method == "PasteNeverDrained":
            # A reader that never reads: the pipe fills and stays full.
            self.serial += 1
            self.pastes[self.serial] = {"invocation": None, "fd": None}
            self.emit(
                "Clipboard", "SelectionTransfer",
                GLib.Variant("(osu)", (self.remote_session, args[0], self.serial)),
            )
            invocation.return_value(None)
        elif method == "CloseSessions":
            for session in list(self.sessions):
                self.close_session(session)
            invocation.return_value(None)

    def close_session(self, session):
        self.connection.emit_signal(
            None, session, "org.freedesktop.portal.Session", "Closed",
            GLib.Variant("(a{sv})", ({},)),
        )
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--no-clipboard", action="store_true")
    parser.add_argument("--remote-desktop-version", type=int, default=2)
    args = parser.parse_args()
    stand_in = StandIn(args)
    loop = GLib.MainLoop()
    Gio.bus_own_name(
        Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
        stand_in.start, None, lambda *_: loop.quit(),
    )
    loop.run()


if __name__ == "__main__":
    main()
