"""The real quillet on Debian 12's GNOME Wayland: a headless mutter with the
real portal frontend and its GNOME backend (gnome_env.py). That portal has
RemoteDesktop but neither the Clipboard portal nor GlobalShortcuts, so quillet
goes through mutter's own RemoteDesktop interface, asks the portal nothing,
and takes `quillet --trigger` as its shortcut. Skipped when mutter or the
portals are not installed or will not start. The whole road under GNOME Shell
is test_gnome_shell.py.

The RemoteDesktop session itself, against the same real portal, is
tests/platform/portal/gnome_portal_test.cpp (ctest gnome_portal_tests)."""

from __future__ import annotations

import subprocess
import time

import pytest

from capture_env import Events
from conftest import end_process, find_quillet_pid
from gnome_env import GnomeCannotRun, GnomeDesktop, gnome_missing
from road_env import wait_until
from webdriver import Driver

# No GNOME Shell here: its version is not known.
STARTUP_LINE = ("quillet : session Wayland (GNOME) ; raccourci : raccourci personnalisé GNOME "
                "(« quillet --trigger ») ; frappes : RemoteDesktop de Mutter ; presse-papiers : "
                "RemoteDesktop de Mutter ; focus : inconnu")


@pytest.fixture(scope="module")
def desktop():
    if why := gnome_missing():
        pytest.skip(why)
    try:
        d = GnomeDesktop()
    except GnomeCannotRun as error:
        pytest.skip(f"the GNOME desktop cannot run here: {error}")
    # What this file is about: Debian 12's portal (1.16 with GNOME 43).
    if d.portal_version("Clipboard") or d.portal_version("GlobalShortcuts"):
        d.close()
        pytest.skip("this portal is newer than Debian 12's: test_portal.py covers it")
    yield d
    d.close()


@pytest.fixture(scope="module")
def quillet(desktop, quillet_binary, artifacts):
    """quillet in the GNOME session, started by WebKitWebDriver."""
    # Without a GPU, WebKit's accelerated compositing never shows its frames.
    env = {**desktop.env, "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    driver = Driver(env, artifacts / "gnome-webdriver.log")
    try:
        session = driver.new_session(str(quillet_binary))
        session.pid = find_quillet_pid(driver, quillet_binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && "
                         "document.readyState === 'complete';")
        yield session
        session.delete()
        end_process(session.pid, grace=5)
    finally:
        driver.stop()


def test_quillet_takes_mutters_route_and_asks_the_portal_nothing(
        quillet, desktop, quillet_binary, artifacts):
    assert desktop.portal_version("RemoteDesktop") >= 1
    log = (artifacts / "gnome-webdriver.log").read_text(errors="replace")
    assert STARTUP_LINE in log, log[-2000:]
    found = quillet.invoke("desktop.capabilities")["ok"]
    assert found["session"] == "wayland"
    assert found["desktop"] == "GNOME"
    assert found["gnomeKeybinding"] == {"offered": True, "set": False}
    assert found["keys"]["available"] is True
    assert found["keys"]["mechanism"].startswith("interface RemoteDesktop de Mutter")
    assert found["clipboard"]["available"] is True
    assert found["triggerCommand"] == f"{quillet_binary} --trigger"
    # No permission dialog opened: the portal is not used.
    time.sleep(0.5)
    assert desktop.pending_requests() == []


def test_the_trigger_command_starts_a_capture_through_mutter(quillet, desktop, quillet_binary):
    events = Events(quillet)
    trigger = subprocess.run([str(quillet_binary), "--trigger"], env=desktop.env,
                             capture_output=True, text=True, timeout=20)
    assert trigger.returncode == 0, trigger.stderr
    [event] = events.next(1, timeout=15)
    # quillet's own window has the focus and nothing selected.
    assert event["name"] == "rewrite-capture-error", event
    assert event["payload"]["message"] == "Aucun texte sélectionné.", event
    assert event["payload"]["code"] == "no_selection", event
    assert desktop.pending_requests() == []
    # And the instance goes on answering the next press.
    again = subprocess.run([str(quillet_binary), "--trigger"], env=desktop.env,
                           capture_output=True, text=True, timeout=20)
    assert again.returncode == 0, again.stderr
    wait_until(lambda: len(events.all()) == 2, 15, "the second capture's answer")
