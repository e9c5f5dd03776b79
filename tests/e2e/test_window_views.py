"""The page in the real quillet window (WebKitGTK under Xvfb): every view
fits the 400 x 620 window and the 360 x 480 minimum in both themes and languages, a key typed in the
settings reaches the real keyring, and a shortcut press from another
application reaches the home view's status."""

from __future__ import annotations

import json
import subprocess
import time
from pathlib import Path

import pytest

LAYOUT = """
const nav = document.querySelector('.bottom-nav').getBoundingClientRect();
const content = document.querySelector('.app-shell__content');
return {
  width: window.innerWidth,
  height: window.innerHeight,
  navBottom: Math.round(nav.bottom),
  pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight + 1,
  contentOverflowX: content.scrollWidth > content.clientWidth + 1,
  theme: document.documentElement.getAttribute('data-effective-theme'),
  brokenImages: [...document.images].filter(i => i.complete && i.naturalWidth === 0).length,
};
"""

VIEWS = [("home", ".home-view"), ("miams", ".miams-view"), ("create", ".miam-editor"),
         ("settings", ".settings-view")]


def loaded(session) -> None:
    session.wait_for("return !!document.querySelector('.bottom-nav');")


def navigate(session, view: str) -> None:
    index = [v for v, _ in VIEWS].index(view)
    session.execute("document.querySelectorAll('.bottom-nav__item')[arguments[0]].click();", index)
    session.wait_for("return !!document.querySelector(arguments[0]);", 10, dict(VIEWS)[view])


def click(session, css: str) -> None:
    session.wait_for("return !!document.querySelector(arguments[0]);", 10, css)
    session.execute("document.querySelector(arguments[0]).click();", css)


def type_text(session, css: str, text: str) -> None:
    """Sets a field as typing does: the value, then an input event."""
    session.execute(
        "const f = document.querySelector(arguments[0]); f.focus(); f.value = arguments[1];"
        "f.dispatchEvent(new InputEvent('input', { bubbles: true }));",
        css, text)


@pytest.mark.parametrize(("width", "height"), [(400, 620), (360, 480)])
@pytest.mark.parametrize(("theme", "locale"), [("light", "fr"), ("dark", "en")])
def test_every_view_fits_the_window(quillet, artifacts: Path, theme: str, locale: str, width: int,
                                    height: int):
    loaded(quillet)
    if (width, height) != (400, 620):
        quillet.set_window_rect(width=width, height=height)
        quillet.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];",
                         10, width, height)
    navigate(quillet, "settings")
    click(quillet, f'input[name="theme"][value="{theme}"]')
    click(quillet, f'input[name="locale"][value="{locale}"]')
    quillet.wait_for("return document.documentElement.getAttribute('data-theme') === arguments[0];", 10, theme)
    for view, _ in VIEWS:
        navigate(quillet, view)
        time.sleep(0.3)  # let the colour transitions end before the picture
        layout = quillet.execute(LAYOUT)
        assert (layout["width"], layout["height"]) == (width, height), layout
        assert layout["navBottom"] == height, layout
        assert not layout["pageScrolls"], layout
        assert not layout["contentOverflowX"], (view, layout)
        assert layout["theme"] == theme
        assert layout["brokenImages"] == 0, view
        quillet.screenshot(artifacts / f"window-{view}-{theme}-{locale}-{width}x{height}.png")


@pytest.fixture
def english_dark(session_env: dict[str, str]) -> None:
    """A settings file in English and dark, written before quillet starts."""
    folder = Path(session_env["HOME"]) / ".local/share/com.brindle.quillet"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings-store.json").write_text(json.dumps({"theme": "dark", "locale": "en"}))


def test_the_first_view_after_start_is_in_the_settings_language(english_dark, quillet, artifacts: Path):
    # Each language's texts are a file of their own, fetched at start: the
    # first view must still come in English, with no French and no raw key.
    loaded(quillet)
    quillet.screenshot(artifacts / "window-home-first-paint-dark-en.png")
    page = quillet.execute(
        "return { text: document.body.innerText, lang: document.querySelector('.app-shell').lang,"
        " theme: document.documentElement.getAttribute('data-effective-theme'),"
        " scripts: performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => n.endsWith('.js')).map(n => n.split('/').pop().split('-')[0]) };")
    assert page["lang"] == "en" and page["theme"] == "dark", page
    for text in ("Home", "Settings", "Le Teckos is ready", "Ready"):
        assert text in page["text"], (text, page["text"])
    for text in ("Accueil", "Réglages", "Prêt", "nav.", "home."):
        assert text not in page["text"], (text, page["text"])
    # Only what the home view needs: no view's own file yet.
    assert not {"MiamsView", "MiamEditor", "SettingsView"} & set(page["scripts"]), page["scripts"]


def test_a_key_saved_in_the_settings_reaches_the_keyring(keyring, quillet, artifacts: Path):
    loaded(quillet)
    navigate(quillet, "settings")
    type_text(quillet, "#settings-api-key", "  sk-window-test-0123456789  ")
    click(quillet, ".settings-key-actions .settings-action-btn")
    quillet.wait_for("return !!document.querySelector('.api-key-badge--stored');")
    assert quillet.execute("return document.querySelector('.settings-feedback--ok').textContent;") == \
        "Clé enregistrée."
    assert quillet.execute("return document.querySelector('#settings-api-key');") is None
    found = subprocess.run(["secret-tool", "search", "--all", "--unlock", "xdg:schema", "com.brindle.quillet"],
                           env=keyring, capture_output=True, text=True, timeout=20)
    assert "secret = sk-window-test-0123456789\n" in found.stdout
    # The page never shows the key, even in part.
    assert "0123456789" not in quillet.execute("return document.body.innerText;")
    quillet.screenshot(artifacts / "window-settings-key-saved.png")


def test_a_shortcut_press_reaches_the_home_status(session_env, quillet, artifacts: Path, tmp_path: Path):
    loaded(quillet)
    text_file = tmp_path / "note.txt"
    text_file.write_text("bonjour\n")
    editor = subprocess.Popen(["mousepad", "--disable-server", str(text_file)], env=session_env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = ""
        deadline = time.monotonic() + 20
        while not window and time.monotonic() < deadline:
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(editor.pid)],
                                    env=session_env, capture_output=True, text=True).stdout.split("\n")[0]
            time.sleep(0.2)
        assert window, "mousepad did not show its window"
        xdo = lambda *a: subprocess.run(["xdotool", *a], env=session_env, check=True, timeout=10)  # noqa: E731
        # Beside quillet's window, as a user would have it, so the status shows live.
        xdo("windowmove", "--sync", window, "460", "0")
        xdo("windowfocus", "--sync", window)
        xdo("key", "--clearmodifiers", "ctrl+a")
        xdo("key", "--clearmodifiers", "ctrl+alt+e")
        # No key anywhere: the host's request reaches the page, which asks for one.
        quillet.wait_for("return !!document.querySelector('.status-badge--error');", 15)
        assert quillet.execute("return document.querySelector('.status-badge__error').textContent;") == \
            "Configurez votre clé OpenAI dans Réglages."
        quillet.screenshot(artifacts / "window-home-after-shortcut.png")
        subprocess.run(["import", "-window", "root", str(artifacts / "desktop-after-shortcut.png")],
                       env=session_env, capture_output=True, timeout=20)
    finally:
        editor.terminate()
        editor.wait(10)
