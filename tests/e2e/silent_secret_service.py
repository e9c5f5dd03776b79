#!/usr/bin/python3
"""Owns the Secret Service's name on the session bus and never answers: like a
hung keyring daemon, or one waiting on a prompt nobody sees. Prints "ready"
once it owns the name, then one line per call it swallowed."""

import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.secrets"


def swallow(_conn, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL \
            and message.get_sender() != "org.freedesktop.DBus":
        print(f"{message.get_interface()}.{message.get_member()}", flush=True)
        return None  # no reply, ever
    return message


def main() -> None:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                          Gio.DBusCallFlags.NONE, -1)
    if reply.unpack()[0] != 1:
        sys.exit("the name is taken")
    bus.add_filter(swallow)
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
