"""The whole road on GNOME Shell 43 as Debian 12 users run it (headless, see
gnome_env.GnomeShellDesktop): no shortcut, clipboard or remembered portal
there, so quillet writes a GNOME custom keybinding from its settings view and
goes through mutter's own RemoteDesktop interface, one session per capture.
The user's keyboard is a mutter RemoteDesktop session of the test's own; the
editor is a Wayland-native mousepad. Skipped where GNOME Shell, its settings
daemon or dconf are not installed."""

from __future__ import annotations

import subprocess
import time

import pytest

from capture_env import Events
from conftest import end_process, find_quillet_pid
from fake_openai import FakeOpenAI, Reply
from gnome_env import (GnomeCannotRun, GnomeShellDesktop, MutterKeyboard, gnome_shell_missing)
from road_env import OPENAI_PORT, wait_until
from webdriver import Driver

KEYBINDING = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillet/"


@pytest.fixture(scope="module")
def desktop():
    if why := gnome_shell_missing():
        pytest.skip(why)
    try:
        d = GnomeShellDesktop()
    except GnomeCannotRun as error:
        pytest.skip(f"GNOME Shell cannot run here: {error}")
    yield d
    d.close()


class UserKeyboard:
    """The user's keyboard: a mutter RemoteDesktop session of the test's own,
    closed when the test looks at quillet's own sessions."""

    def __init__(self, desktop: GnomeShellDesktop):
        self.desktop = desktop
        self.keys: MutterKeyboard | None = MutterKeyboard(desktop.bus)

    def tap(self, *chord: str) -> None:
        if self.keys is None:
            self.keys = MutterKeyboard(self.desktop.bus)
        self.keys.tap(*chord)

    def put_away(self) -> None:
        if self.keys is not None:
            self.keys.close()
            self.keys = None


@pytest.fixture(scope="module")
def keyboard(desktop):
    k = UserKeyboard(desktop)
    yield k
    k.put_away()


@pytest.fixture(scope="module")
def openai():
    server = FakeOpenAI(OPENAI_PORT)
    yield server
    server.close()


@pytest.fixture(scope="module")
def quillet(desktop, quillet_binary, artifacts):
    """quillet in the GNOME session, started by WebKitWebDriver."""
    # Without a GPU, WebKit's accelerated compositing never shows its frames.
    env = {**desktop.env, "OPENAI_API_KEY": "sk-loopback-gnome",
           "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    driver = Driver(env, artifacts / "gnome-shell-webdriver.log")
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


class Editor:
    """A Wayland-native mousepad editing one file, typed into through the
    user's keyboard."""

    def __init__(self, desktop: GnomeShellDesktop, keyboard: UserKeyboard, content: str):
        self.desktop, self.keyboard = desktop, keyboard
        self.path = desktop.root / f"doc{time.monotonic_ns()}.txt"
        self.path.write_text(content, encoding="utf-8")
        self.proc = desktop._popen(["mousepad", "--disable-server", str(self.path)],
                                   log=f"{self.path.name}.log",
                                   env={**desktop.env, "GDK_BACKEND": "wayland"})
        self.focus()
        time.sleep(0.5)

    def focus(self) -> None:
        self.desktop.focus(self.proc.pid)

    def select_line(self, number: int) -> None:
        """Selects line `number` (1-based) without its line break."""
        self.focus()
        self.keyboard.tap("Control_L", "Home")
        for _ in range(number - 1):
            self.keyboard.tap("Down")
        self.keyboard.tap("Home")
        self.keyboard.tap("Shift_L", "End")

    def text(self) -> str:
        """The document as mousepad holds it (saved with Ctrl+S, then read)."""
        before = self.path.stat().st_mtime_ns
        self.focus()
        self.keyboard.tap("Control_L", "s")
        try:
            wait_until(lambda: self.path.stat().st_mtime_ns != before, 5, "mousepad to save")
        except AssertionError:
            pass  # nothing changed: mousepad does not write an unmodified file
        time.sleep(0.1)
        return self.path.read_text(encoding="utf-8")

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait(5)


@pytest.fixture
def editors(desktop, keyboard):
    made: list[Editor] = []

    def open_editor(content: str) -> Editor:
        made.append(Editor(desktop, keyboard, content))
        return made[-1]

    yield open_editor
    for e in made:
        e.close()


@pytest.fixture
def events(quillet, openai):
    openai.drain()
    recorder = Events(quillet)
    quillet.execute("window.__captureEvents.length = 0;")
    return recorder


def test_the_settings_view_sets_up_ctrl_alt_e_and_names_the_gnome_route(
        quillet, desktop, quillet_binary, artifacts):
    log = (artifacts / "gnome-shell-webdriver.log").read_text(errors="replace")
    assert "quillet : session Wayland (GNOME 43." in log, log[-2000:]
    assert ("raccourci : raccourci personnalisé GNOME (« quillet --trigger ») ; frappes : "
            "RemoteDesktop de Mutter ; presse-papiers : RemoteDesktop de Mutter ; focus : "
            "inconnu") in log, log[-2000:]
    found = quillet.invoke("desktop.capabilities")["ok"]
    assert found["gnomeKeybinding"] == {"offered": True, "set": False}
    assert found["shortcut"]["available"] is False
    assert "que GNOME peut changer" in found["keys"]["mechanism"]
    assert found["clipboard"]["available"] is True
    assert found["focus"]["available"] is False
    assert "sans extension" in found["focus"]["mechanism"]

    # The user clicks « Configurer Ctrl+Alt+E » in Settings → Desktop.
    quillet.wait_for("return document.querySelectorAll('.bottom-nav__item').length === 4;")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[3].click();")
    quillet.wait_for("return !!document.querySelector('.settings-diagnostics__keybinding-action');")
    quillet.execute("document.querySelector('.settings-diagnostics__keybinding-action').click();")
    quillet.wait_for("return document.querySelectorAll('.settings-diagnostics__line')[0]"
                     ".className.endsWith('--available');")
    listed = desktop.gsettings("get", "org.gnome.settings-daemon.plugins.media-keys",
                               "custom-keybindings")
    assert KEYBINDING in listed
    schema = f"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:{KEYBINDING}"
    assert desktop.gsettings("get", schema, "binding") == "'<Control><Alt>e'"
    # The path quoted for the settings daemon's shell-like parsing.
    assert desktop.gsettings("get", schema, "command") == f'"\'{quillet_binary}\' --trigger"'

    # The real window, as GNOME Shell shows it.
    desktop.focus(quillet.pid)
    quillet.execute("document.getElementById('settings-diagnostics').scrollIntoView();")
    time.sleep(1)
    desktop.screenshot(artifacts / "gnome-settings-desktop.png")
    quillet.execute("document.querySelectorAll('.bottom-nav__item')[0].click();")


def test_ctrl_alt_e_replaces_the_selection_gives_the_clipboard_back_and_ends_the_session(
        quillet, desktop, keyboard, openai, editors, events, artifacts):
    doc = editors("ce que j'avais copié\n  à réécrire \nfin\n")
    doc.select_line(1)
    keyboard.tap("Control_L", "c")
    doc.select_line(2)
    openai.reply(Reply.answer("ligne réécrite"))
    # The user's Ctrl+Alt+E: the custom keybinding runs `quillet --trigger`.
    keyboard.tap("Control_L", "Alt_L", "e")
    [event] = events.next(timeout=15)
    assert event["name"] == "rewrite-request", event
    assert event["payload"]["text"] == "à réécrire"
    assert "à réécrire" in openai.next_request().json()["messages"][-1]["content"]
    wait_until(lambda: doc.text() == "ce que j'avais copié\nligne réécrite\nfin\n", 10,
               "the selection replaced")
    desktop.screenshot(artifacts / "gnome-replaced.png")
    # mutter does not say who reads the paste and GNOME has no ping: the
    # user's clipboard comes back at the give-back's bound, 3 s after Ctrl+V.
    time.sleep(3.5)

    # No session of quillet's stays open (the "screen shared" icon's source).
    keyboard.put_away()
    wait_until(lambda: desktop.remote_access_sessions() == 0, 10, "every session closed")

    # The user's clipboard is back, also once quillet's session is gone.
    doc.focus()
    keyboard.tap("Control_L", "End")
    keyboard.tap("x")  # the new keyboard's keys arrive: an empty paste is the clipboard's
    keyboard.tap("Control_L", "v")
    assert doc.text() == "ce que j'avais copié\nligne réécrite\nfin\nxce que j'avais copié"


def test_nothing_selected_leaves_the_text_and_the_clipboard(
        quillet, desktop, keyboard, openai, editors, events):
    doc = editors("avant\nrien de sélectionné\n")
    doc.select_line(1)
    keyboard.tap("Control_L", "c")
    keyboard.tap("Control_L", "End")
    keyboard.tap("Control_L", "Alt_L", "e")
    [event] = events.next(timeout=15)
    assert event["name"] == "rewrite-capture-error", event
    assert event["payload"]["message"] == "Aucun texte sélectionné.", event
    openai.assert_no_request(within=0.5)
    assert doc.text() == "avant\nrien de sélectionné\n"
    keyboard.tap("Control_L", "v")
    assert doc.text() == "avant\nrien de sélectionné\navant"
