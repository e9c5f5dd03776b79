"""The real quillet on Debian 12's GNOME Wayland: a headless mutter with the
real portal frontend and its GNOME backend (gnome_env.py). That portal has
RemoteDesktop but neither the Clipboard portal nor GlobalShortcuts, so quillet
must name what is missing, not ask the remote-control permission for nothing,
and still take `quillet --trigger` as its shortcut. Skipped when mutter or the
portals are not installed or will not start.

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

STARTUP_LINE = ("quillet : session Wayland (GNOME) ; raccourci : à lier dans le bureau à "
                "« quillet --trigger » ; frappes : portail RemoteDesktop non demandé ; "
                "presse-papiers : absent")
NO_CLIPBOARD = ("ce bureau Wayland n'offre pas l'accès au presse-papiers en arrière-plan (ni "
                "data-control, ni portail Clipboard : le portail de ce système est trop ancien)")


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


def test_quillet_names_what_the_gnome_portal_lacks_and_asks_nothing(
        quillet, desktop, quillet_binary, artifacts):
    assert desktop.portal_version("RemoteDesktop") >= 1
    log = (artifacts / "gnome-webdriver.log").read_text(errors="replace")
    assert STARTUP_LINE in log, log[-2000:]
    found = quillet.invoke("desktop.capabilities")["ok"]
    assert found["session"] == "wayland"
    assert found["desktop"] == "GNOME"
    assert found["shortcut"] == {
        "available": False, "mechanism": "aucun raccourci global offert : à lier dans le bureau"}
    assert found["keys"] == {
        "available": False,
        "mechanism": "portail RemoteDesktop non demandé : sans presse-papiers, quillet ne "
                     "pourrait rien capturer"}
    assert found["clipboard"] == {"available": False, "mechanism": NO_CLIPBOARD}
    assert found["triggerCommand"] == f"{quillet_binary} --trigger"
    # No permission dialog opened: nothing could use it.
    time.sleep(0.5)
    assert desktop.pending_requests() == []

    # The settings' Desktop block as the real window's page shows it.
    quillet.wait_for("return document.querySelectorAll('.bottom-nav__item').length === 4;")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[3].click();")
    quillet.wait_for("return document.querySelectorAll('.settings-diagnostics__line').length "
                     "=== 3;")
    shown = quillet.execute(
        "document.getElementById('settings-diagnostics').scrollIntoView();"
        "return {lines: [...document.querySelectorAll('.settings-diagnostics__line')].map("
        "  (l) => [l.className.replace(/.*--/, ''),"
        "          l.querySelector('.settings-diagnostics__mechanism').textContent]),"
        "  command: document.querySelector('.settings-diagnostics__command').textContent};")
    assert shown["lines"] == [["missing", found["shortcut"]["mechanism"]],
                              ["missing", found["keys"]["mechanism"]],
                              ["missing", NO_CLIPBOARD]]
    assert shown["command"] == f"{quillet_binary} --trigger"
    # No screenshot: WebKit's waits for a frame that headless mutter never
    # shows, and mutter's own screencast needs PipeWire.
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[0].click();")


def test_the_trigger_command_starts_a_capture_that_names_the_missing_clipboard(
        quillet, desktop, quillet_binary):
    events = Events(quillet)
    trigger = subprocess.run([str(quillet_binary), "--trigger"], env=desktop.env,
                             capture_output=True, text=True, timeout=20)
    assert trigger.returncode == 0, trigger.stderr
    [event] = events.next(1, timeout=15)
    assert event["name"] == "rewrite-capture-error", event
    assert event["payload"]["message"] == (
        "Impossible d'écrire dans le presse-papier : " + NO_CLIPBOARD), event
    assert event["payload"]["code"] == "clipboard_missing", event
    # Still nothing asked of the portal.
    assert desktop.pending_requests() == []
    # And the instance goes on answering the next press.
    again = subprocess.run([str(quillet_binary), "--trigger"], env=desktop.env,
                           capture_output=True, text=True, timeout=20)
    assert again.returncode == 0, again.stderr
    wait_until(lambda: len(events.all()) == 2, 15, "the second capture's answer")
