#!/usr/bin/python3
"""Holds the session's quillet name like a copy on its way out: it prints
"ready" once it owns the name, and the first call a new start makes (asking
for its actions, or to present itself) makes it end without answering.
With --hung it stays, owning the name, and never answers anything."""

import os
import sys

from gi.repository import Gio, GLib

NAME = "com.brindle.quillet"
PATH = "/com/brindle/quillet"
XML = """
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.gtk.Actions">
    <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
  </interface>
  <interface name="org.gtk.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>
"""


HUNG = "--hung" in sys.argv[1:]
unanswered = []


def on_call(_conn, _sender, _path, _iface, _method, _params, invocation):
    if not HUNG:
        os._exit(0)
    unanswered.append(invocation)  # kept: never returned, never freed


def main() -> None:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(PATH, interface, on_call)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                          Gio.DBusCallFlags.NONE, -1)
    if reply.unpack()[0] != 1:
        sys.exit("the name is taken")
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
