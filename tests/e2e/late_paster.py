"""An X11 editor that pastes late, as a loaded application does: on Ctrl+V it
waits the given milliseconds, then asks for the clipboard's text and prints it
as one JSON line. Ctrl+A/Ctrl+C work as in any GTK text view.
Usage: late_paster.py DELAY_MS TEXT"""

import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

delay_ms = int(sys.argv[1])
window = Gtk.Window(title="late-paster")
view = Gtk.TextView()
view.get_buffer().set_text(sys.argv[2])
window.add(view)
window.set_default_size(300, 200)


def paste() -> bool:
    def got(_clipboard, text):
        print(json.dumps(text), flush=True)
        view.get_buffer().delete_selection(True, True)
        view.get_buffer().insert_at_cursor(text or "")

    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).request_text(got)
    return False


def on_key(_widget, event) -> bool:
    if event.state & Gdk.ModifierType.CONTROL_MASK and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v:
        GLib.timeout_add(delay_ms, paste)
        return True
    return False


view.connect("key-press-event", on_key)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
