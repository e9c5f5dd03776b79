"""The real quillet on a desktop that offers only the portals (as GNOME and
KDE do): no wlroots protocols (WAYLAND_DISPLAY names no compositor; the
window itself is an X11 one) and tests/platform/portal/stand_in_portal.py on
the session bus. What quillet asks the portal, what it tells the settings,
and what a capture says when the permission is refused."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path

import pytest

from capture_env import Events, wait_until

ROOT = Path(__file__).resolve().parents[2]
STAND_IN = ROOT / "tests" / "platform" / "portal" / "stand_in_portal.py"
SHORTCUT_ID = f"quillet-{0x90017}"

gi = pytest.importorskip("gi", reason="python3-gi drives the stand-in portal")
from gi.repository import Gio, GLib  # noqa: E402


@pytest.fixture
def quillet_env():
    return {"WAYLAND_DISPLAY": "quillet-test-no-compositor", "GDK_BACKEND": "x11",
            "XDG_CURRENT_DESKTOP": "quillet-portals-only"}


class Portal:
    def __init__(self, env: dict[str, str], options: list[str]):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(STAND_IN), *options], env=env)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        wait_until(self.running, 10, "the stand-in portal on the bus")

    def running(self) -> bool:
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner",
                                   GLib.Variant("(s)", ("org.freedesktop.portal.Desktop",)),
                                   None, Gio.DBusCallFlags.NONE, 1000, None)
        return reply.unpack()[0]

    def control(self, method: str, args: GLib.Variant | None = None):
        return self.bus.call_sync("org.freedesktop.portal.Desktop", "/org/quillet/StandIn",
                                  "org.quillet.StandIn", method, args, None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def calls(self) -> list[str]:
        return self.control("Calls")[0]

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def start(session_env, options, driver, quillet_binary) -> tuple[Portal, object]:
    portal = Portal(session_env, options)
    session = driver.new_session(str(quillet_binary))
    session.wait_for("return typeof window.__QUILLET__ === 'object' && "
                     "document.readyState === 'complete';")
    return portal, session


@pytest.fixture
def portal_run(request, session_env, quillet_env, driver, quillet_binary):
    portal, session = start(session_env, request.param, driver, quillet_binary)
    yield portal, session
    session.delete()
    portal.close()


def press(portal: Portal):
    portal.control("Shortcut", GLib.Variant("(sb)", (SHORTCUT_ID, True)))
    portal.control("Shortcut", GLib.Variant("(sb)", (SHORTCUT_ID, False)))


@pytest.mark.parametrize("portal_run", [[]], indirect=True)
def test_the_portals_carry_the_shortcut_and_the_key_strokes(portal_run, tmp_path):
    portal, session = portal_run
    log = (tmp_path / "webdriver.log").read_text(errors="replace")
    assert "raccourci : portail GlobalShortcuts ; frappes : portail RemoteDesktop ; " \
           "presse-papiers : portail Clipboard" in log
    found = session.invoke("desktop.capabilities")["ok"]
    assert found["shortcut"] == {"available": True, "mechanism": "portail GlobalShortcuts"}
    assert found["keys"]["mechanism"].startswith("portail RemoteDesktop")
    assert found["clipboard"]["mechanism"].startswith("portail Clipboard")
    wait_until(lambda: f"GlobalShortcuts.BindShortcuts {SHORTCUT_ID} CTRL+ALT+e"
               in portal.calls(), 10, "the shortcut bound")
    calls = portal.calls()
    asked = [c for c in calls if c.startswith(("RemoteDesktop.", "Clipboard.RequestClipboard"))]
    assert asked[:4] == ["RemoteDesktop.CreateSession",
                         "RemoteDesktop.SelectDevices persist_mode=2 types=1",
                         "Clipboard.RequestClipboard", "RemoteDesktop.Start"]

    events = Events(session)
    press(portal)
    # Nothing is selected anywhere: Ctrl+C goes out, no copy follows.
    events.next(1, timeout=15)
    keys = [c.split(" ", 1)[1] for c in portal.calls()
            if c.startswith("RemoteDesktop.NotifyKeyboardKeysym")]
    ctrl_c = ["65507 1", "99 1", "99 0", "65507 0"]
    assert any(keys[i:i + 4] == ctrl_c for i in range(len(keys))), keys


@pytest.mark.parametrize("portal_run", [["--refuse"]], indirect=True)
def test_a_refused_permission_is_named_when_a_capture_is_asked(
        portal_run, quillet_binary, session_env, quillet_env):
    portal, session = portal_run
    wait_until(lambda: "RemoteDesktop.Start" in portal.calls(), 10, "the permission asked")
    events = Events(session)
    # The binding was refused too: the desktop's own binding runs --trigger.
    trigger = subprocess.run([str(quillet_binary), "--trigger"], env={**session_env, **quillet_env},
                             capture_output=True, text=True, timeout=20)
    assert trigger.returncode == 0, trigger.stderr
    [event] = events.next(1, timeout=15)
    assert event["name"] == "rewrite-capture-error", event
    message = event["payload"]["message"]
    assert "portail RemoteDesktop) a été refusée" in message, message
    assert "relancez quillet" in message, message
    assert event["payload"]["code"] == "permission_refused", event
    assert not [c for c in portal.calls() if c.startswith("RemoteDesktop.NotifyKeyboardKeysym")]
    assert portal.calls().count("RemoteDesktop.Start") == 1


@pytest.mark.parametrize("portal_run", [["--no-clipboard"]], indirect=True)
def test_without_a_clipboard_the_permission_is_not_asked(portal_run):
    portal, session = portal_run
    found = session.invoke("desktop.capabilities")["ok"]
    assert found["clipboard"]["available"] is False
    assert found["keys"] == {
        "available": False,
        "mechanism": "portail RemoteDesktop non demandé : sans presse-papiers, quillet ne "
                     "pourrait rien capturer"}
    time.sleep(0.5)
    assert not [c for c in portal.calls() if c.startswith("RemoteDesktop.")]
