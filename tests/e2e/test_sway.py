"""The whole road on a Wayland desktop: a headless sway, a Wayland-native
mousepad, quillet's sway binding running `quillet --trigger`, its virtual
keyboard and data-control clipboard, and a loopback stand-in for OpenAI.
Skipped only when sway cannot run here."""

from __future__ import annotations

import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

from capture_env import Events
from conftest import find_quillet_pid
from fake_openai import FakeOpenAI, Reply
from road_env import OPENAI_PORT, wait_until
from sway_env import SwayCannotRun, SwayDesktop, WaylandEditor, sway_missing
from webdriver import Driver

CTRL_ALT_E = ("-M", "ctrl", "-M", "alt", "e", "-m", "alt", "-m", "ctrl")


@pytest.fixture(scope="module")
def desktop():
    if why := sway_missing():
        pytest.skip(why)
    try:
        d = SwayDesktop()
    except SwayCannotRun as error:
        pytest.skip(f"sway cannot run here: {error}")
    yield d
    d.close()


@pytest.fixture(scope="module")
def openai():
    server = FakeOpenAI(OPENAI_PORT)
    yield server
    server.close()


@pytest.fixture(scope="module")
def quillet(desktop, quillet_binary, artifacts):
    """quillet on the sway desktop, started by WebKitWebDriver as the test
    user, with the key in OPENAI_API_KEY."""
    # A space in the path: the binding must quote it for sway and for sh.
    bin_dir = desktop.make_user_dir("mes programmes")
    binary = bin_dir / "quillet"
    shutil.copy2(quillet_binary, binary)
    binary.chmod(0o755)
    shutil.copy2(quillet_binary.with_name("quillet-host"), bin_dir / "quillet-host")
    # Without a GPU, WebKit's accelerated compositing never shows its frames on
    # the headless output: the window would stay on its first paint.
    env = {**desktop.env, "OPENAI_API_KEY": "sk-loopback-sway",
           "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    driver = Driver(env, artifacts / "sway-webdriver.log", **desktop.as_user)
    try:
        session = driver.new_session(str(binary))
        session.pid = find_quillet_pid(driver, binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && "
                         "document.readyState === 'complete';")
        yield session
        session.delete()
    finally:
        driver.stop()


@pytest.fixture
def editors(desktop):
    made: list[WaylandEditor] = []

    def open_editor(content: str) -> WaylandEditor:
        e = WaylandEditor(desktop, desktop.root / f"doc{time.monotonic_ns()}.txt", content)
        made.append(e)
        return e

    yield open_editor
    for e in made:
        e.proc.terminate()
        e.proc.wait(5)


@pytest.fixture
def events(quillet, openai):
    openai.drain()
    recorder = Events(quillet)
    quillet.execute("window.__captureEvents.length = 0;")
    return recorder


def test_quillet_tells_its_wayland_choice_on_stderr_and_to_the_settings(
        quillet, desktop, artifacts):
    log = (artifacts / "sway-webdriver.log").read_text(errors="replace")
    assert "quillet : session Wayland" in log
    assert "raccourci : liaison sway" in log
    assert "frappes : clavier virtuel" in log
    assert "presse-papiers : data-control" in log
    found = quillet.invoke("desktop.capabilities")["ok"]
    assert found["session"] == "wayland"
    assert found["shortcut"] == {"available": True, "mechanism": "liaison sway"}
    assert found["keys"] == {"available": True, "mechanism": "clavier virtuel Wayland"}
    assert found["clipboard"] == {"available": True, "mechanism": "data-control (wlr)"}
    assert found["triggerCommand"] == f'"{desktop.root}/mes programmes/quillet" --trigger'
    # The settings' Desktop block in the real window.
    quillet.wait_for("return document.querySelectorAll('.bottom-nav__item').length === 4;")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[3].click();")
    # The shortcut, the key strokes, the clipboard and the focus check.
    quillet.wait_for("return document.querySelectorAll('.settings-diagnostics__line').length "
                     "=== 4;")
    states = quillet.execute(
        "const lines = [...document.querySelectorAll('.settings-diagnostics__line')];"
        "document.getElementById('settings-diagnostics').scrollIntoView();"
        "return lines.map((l) => l.className.replace(/.*--/, ''));")
    assert states == ["available", "available", "available", "available"]
    time.sleep(0.5)
    desktop.screenshot(artifacts / "sway-settings-desktop.png")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[0].click();")


def test_a_second_start_brings_the_window_forward_over_the_focused_editor(
        quillet, desktop, editors, artifacts):
    doc = editors("devant quillet\n")
    doc.focus()
    assert desktop.focused_pid() == doc.proc.pid
    # Started as a user would from a launcher: sway hands it no token, so it
    # asks the compositor for one and passes it to the running copy.
    second = desktop.run(str(desktop.root / "mes programmes" / "quillet"), timeout=30)
    assert second.returncode == 0, second.stderr
    wait_until(lambda: desktop.focused_pid() == quillet.pid, 5, "quillet's window focused")
    time.sleep(0.5)  # and it stays so
    desktop.screenshot(artifacts / "sway-second-start.png")
    [window] = [w for w in desktop.windows() if w["pid"] == quillet.pid]
    assert window["focused"] and not window.get("urgent"), window


def test_the_sway_binding_replaces_the_selection_and_gives_the_clipboard_back(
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
    # The user's clipboard comes back once mousepad has fetched the rewrite.
    wait_until(lambda: desktop.clipboard() == "ce que j'avais copié", 10, "the clipboard back")
    desktop.screenshot(artifacts / "sway-replaced.png")
    assert doc.text() == "première ligne\nligne réécrite\nfin\n"


def test_an_image_on_the_clipboard_survives_a_rewrite(
        quillet, desktop, openai, editors, events, tmp_path):
    png = tmp_path / "pixel.png"
    subprocess.run(["convert", "-size", "2x2", "xc:#e0604a", str(png)], check=True)
    desktop.set_clipboard_file(png, "image/png")
    wait_until(lambda: desktop.clipboard_bytes("image/png") == png.read_bytes(), 5, "the image")
    doc = editors("une IMAGE copiée\n")
    doc.select_line(1)
    openai.reply(Reply.answer("une photo copiée"))
    desktop.keys(*CTRL_ALT_E)
    [event] = events.next()
    assert event["payload"].get("text") == "une IMAGE copiée", event
    wait_until(lambda: desktop.clipboard_bytes("image/png") == png.read_bytes(), 10,
               "the image back")
    assert "image/png" in desktop.clipboard_types()
    assert doc.text() == "une photo copiée\n"


def test_nothing_selected_reports_it_and_leaves_document_and_clipboard(
        quillet, desktop, openai, editors, events):
    doc = editors("rien de sélectionné\n")
    doc.focus()
    desktop.keys("-M", "ctrl", "-k", "End", "-m", "ctrl")
    desktop.set_clipboard("avant")
    doc.focus()
    desktop.keys(*CTRL_ALT_E)
    [event] = events.next()
    assert event["payload"]["message"] == "Aucun texte sélectionné.", event
    openai.assert_no_request(within=0.5)
    assert desktop.clipboard() == "avant"
    assert doc.text() == "rien de sélectionné\n"


def test_no_paste_once_the_focus_moved_to_another_window(
        quillet, desktop, openai, editors, events):
    first = editors("à changer\n")
    second = editors("autre fenêtre\n")
    first.select_line(1)
    gate = threading.Event()
    openai.reply(Reply.answer("changé").held_by(gate))
    desktop.keys(*CTRL_ALT_E)
    [event] = events.next()
    assert event["payload"]["text"] == "à changer", event
    openai.next_request()
    second.focus()
    gate.set()
    # The rewrite stays on the clipboard for the user to paste by hand.
    wait_until(lambda: desktop.clipboard() == "changé", 10, "the rewrite on the clipboard")
    time.sleep(0.5)
    assert second.text() == "autre fenêtre\n"
    assert first.text() == "à changer\n"
