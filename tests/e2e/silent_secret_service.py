#!/usr/bin/python3
"""Owns the Secret Service's name on the session bus and never answers the
program named on the command line (by its executable's name): like a hung
keyring daemon, or one waiting on a prompt nobody sees. Other callers (the
desktop's portal asks too) get an error at once, so that they do not hold that
program up themselves. Prints "ready" once it owns the name, then one line per
call it swallowed: the caller's process id and the call's name."""

import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.secrets"
PROGRAM = sys.argv[1]
swallowed = []


def sender_program(bus, sender: str) -> tuple[int, str]:
    pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)), None,
                        Gio.DBusCallFlags.NONE, -1).unpack()[0]
    try:
        return pid, os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return pid, ""


def handle(bus, message) -> bool:
    pid, program = sender_program(bus, message.get_sender())
    if program == PROGRAM:
        swallowed.append(message)  # no reply, ever
        print(f"{pid} {message.get_interface()}.{message.get_member()}", flush=True)
    else:
        bus.send_message(message.new_method_error_literal(
            "org.freedesktop.DBus.Error.ServiceUnknown", "not for you"), Gio.DBusSendMessageFlags.NONE)
    return GLib.SOURCE_REMOVE


def intercept(bus, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL \
            and message.get_sender() != "org.freedesktop.DBus":
        # Filters run on the bus's own thread: the answer is decided on the main loop.
        GLib.idle_add(handle, bus, message)
        return None
    return message


def main() -> None:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                          Gio.DBusCallFlags.NONE, -1)
    if reply.unpack()[0] != 1:
        sys.exit("the name is taken")
    bus.add_filter(intercept)
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
