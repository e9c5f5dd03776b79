"""The whole road on KDE Plasma 5.27 as Debian 12 ships it: a headless KWin
with KDE's portal (kde_env.py), a Wayland-native mousepad, quillet's shortcut
through kglobalaccel, its keys through KWin's fake input (granted by the
desktop file an installed quillet has), its data-control clipboard and
KWin's word on the focused window, with a loopback stand-in for OpenAI.

Nobody answers any dialog here: every step works with none. Ctrl+Alt+E is
typed through a RemoteDesktop session of the test's own, which KWin takes as
keyboard input, so kglobalaccel sees it as it sees the user's keys.
Skipped when KWin or KDE's portal is not installed."""

from __future__ import annotations

import shutil
import threading
import time
from pathlib import Path

import pytest

from capture_env import Events
from conftest import end_process, find_quillet_pid
from fake_openai import FakeOpenAI, Reply
from kde_env import KdeCannotRun, KdeDesktop, KdeEditor, kde_missing
from road_env import OPENAI_PORT, wait_until
from webdriver import Driver

ROOT = Path(__file__).resolve().parents[2]
CTRL_ALT_E = ("Control_L", "Alt_L", "e")


@pytest.fixture(scope="module")
def desktop():
    if why := kde_missing():
        pytest.skip(why)
    try:
        d = KdeDesktop()
    except KdeCannotRun as error:
        pytest.skip(f"the KDE desktop cannot run here: {error}")
    yield d
    d.close()


@pytest.fixture(scope="module")
def openai():
    server = FakeOpenAI(OPENAI_PORT)
    yield server
    server.close()


@pytest.fixture(scope="module")
def quillet(desktop, quillet_binary, artifacts):
    """quillet installed as a package installs it (its desktop file asks KWin
    for fake input), started by WebKitWebDriver, with the key in
    OPENAI_API_KEY."""
    binary = desktop.root / "bin" / "quillet"
    shutil.copy2(quillet_binary, binary)
    host = binary.with_name("quillet-host")
    shutil.copy2(quillet_binary.with_name("quillet-host"), host)
    # The desktop files the package installs, naming these copies.
    for entry, field, path in (("com.brindle.quillet", "@QUILLET_INSTALLED_EXECUTABLE@", binary),
                               ("com.brindle.quillet-host", "@QUILLET_INSTALLED_HOST@", host)):
        template = ROOT / "packaging" / f"{entry}.desktop.in"
        desktop.install_desktop_file(f"{entry}.desktop",
                                     template.read_text().replace(field, str(path)))
    # Without a GPU, WebKit's accelerated compositing never shows its frames.
    env = {**desktop.env, "OPENAI_API_KEY": "sk-loopback-kde",
           "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    driver = Driver(env, artifacts / "kde-webdriver.log")
    try:
        session = driver.new_session(str(binary))
        session.pid = find_quillet_pid(driver, binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && "
                         "document.readyState === 'complete';")
        yield session
        session.delete()
        end_process(session.pid, grace=5)
    finally:
        driver.stop()


@pytest.fixture
def editors(desktop):
    made: list[KdeEditor] = []

    def open_editor(content: str) -> KdeEditor:
        e = KdeEditor(desktop, f"doc{time.monotonic_ns()}.txt", content)
        made.append(e)
        return e

    yield open_editor
    for e in made:
        e.close()


@pytest.fixture
def events(quillet, openai):
    openai.drain()
    recorder = Events(quillet)
    quillet.execute("window.__captureEvents.length = 0;")
    return recorder


def test_quillet_tells_its_kde_choice_on_stderr_and_in_the_settings(
        quillet, desktop, artifacts):
    log = (artifacts / "kde-webdriver.log").read_text(errors="replace")
    [line] = [x for x in log.splitlines() if x.startswith("quillet : session Wayland (KDE")]
    assert ("; raccourci : kglobalaccel ; frappes : entrée simulée de KWin ; presse-papiers : "
            "data-control ; focus : KWin") in line, line
    found = quillet.invoke("desktop.capabilities")["ok"]
    assert found["session"] == "wayland"
    assert found["shortcut"] == {"available": True,
                                 "mechanism": "kglobalaccel (raccourcis globaux de KDE)"}
    assert found["keys"] == {"available": True,
                             "mechanism": "entrée simulée de KWin (fake-input)"}
    assert found["clipboard"] == {"available": True, "mechanism": "data-control (wlr)"}
    assert found["focus"]["available"], found
    # The settings' Desktop block in the real window, taken by KWin.
    quillet.wait_for("return document.querySelectorAll('.bottom-nav__item').length === 4;")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[3].click();")
    quillet.wait_for("return document.querySelectorAll('.settings-diagnostics__line').length "
                     ">= 4;")
    states = quillet.execute(
        "const lines = [...document.querySelectorAll('.settings-diagnostics__line')];"
        "document.getElementById('settings-diagnostics').scrollIntoView();"
        "return lines.map((l) => l.className.replace(/.*--/, ''));")
    assert states == ["available"] * len(states), states
    time.sleep(0.8)
    desktop.screenshot(artifacts / "kde-settings-desktop.png")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[0].click();")


def test_ctrl_alt_e_through_kglobalaccel_replaces_the_selection_and_gives_the_clipboard_back(
        quillet, desktop, openai, editors, events, artifacts):
    desktop.set_clipboard("ce que j'avais copié")
    doc = editors("première ligne\n  à réécrire \nfin\n")
    doc.select_line(2)
    openai.reply(Reply.answer("ligne réécrite"))
    desktop.keys(*CTRL_ALT_E)
    [event] = events.next()
    assert event["name"] == "rewrite-request", event
    assert event["payload"]["text"] == "à réécrire"
    assert "à réécrire" in openai.next_request().json()["messages"][-1]["content"]
    wait_until(lambda: desktop.clipboard() == "ce que j'avais copié", 10, "the clipboard back")
    desktop.screenshot(artifacts / "kde-replaced.png")
    assert doc.text() == "première ligne\nligne réécrite\nfin\n"


def test_keys_still_held_when_the_capture_starts_do_not_spoil_it(
        quillet, desktop, openai, editors, events):
    """KWin merges every keyboard's modifiers, and kglobalaccel reports the
    release when E comes up: the user's Ctrl+Alt may still be down."""
    doc = editors("tenu\n")
    doc.select_line(1)
    openai.reply(Reply.answer("lâché"))
    keyboard = desktop.keyboard
    for name in CTRL_ALT_E:
        keyboard.key(name, True)
    keyboard.key("e", False)
    [event] = events.next()
    assert event["payload"].get("text") == "tenu", event
    time.sleep(0.5)
    keyboard.key("Alt_L", False)
    keyboard.key("Control_L", False)
    wait_until(lambda: doc.text() == "lâché\n", 10, "the rewrite in place")


def test_nothing_selected_reports_it_and_leaves_document_and_clipboard(
        quillet, desktop, openai, editors, events):
    doc = editors("rien de sélectionné\n")
    doc.focus()
    desktop.keys("Control_L", "End")
    desktop.set_clipboard("avant")
    desktop.keys(*CTRL_ALT_E)
    [event] = events.next()
    assert event["name"] == "rewrite-capture-error", event
    openai.assert_no_request(within=0.5)
    assert desktop.clipboard() == "avant"
    assert doc.text() == "rien de sélectionné\n"


def test_no_paste_once_kwin_moved_the_focus_to_another_window(
        quillet, desktop, openai, editors, events):
    first = editors("à changer\n")
    first.select_line(1)
    gate = threading.Event()
    openai.reply(Reply.answer("changé").held_by(gate))
    desktop.keys(*CTRL_ALT_E)
    [event] = events.next()
    assert event["payload"]["text"] == "à changer", event
    openai.next_request()
    second = editors("autre fenêtre\n")  # the user clicks another window
    gate.set()
    # The rewrite stays on the clipboard for the user to paste by hand.
    wait_until(lambda: desktop.clipboard() == "changé", 10, "the rewrite on the clipboard")
    time.sleep(0.5)
    assert second.text() == "autre fenêtre\n"
    assert first.text() == "à changer\n"
