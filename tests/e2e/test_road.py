"""The whole road, end to end, in the real quillet.

A user's desktop under Xvfb: a real mousepad holding the text, a real
gnome-keyring on a private session bus, the real quillet driven through its
window by WebKitWebDriver, and a loopback server standing in for OpenAI (the
test build's base address points at it). Keys are pressed with xdotool.

The steps of one class share one app start and run in order: each builds on
what the user did before (the key saved, the MIAM chosen, the language).
"""

from __future__ import annotations

import json
import os
import tempfile
import threading
import time
from pathlib import Path

import pytest

from fake_openai import Reply
from road_env import BINARY, App, Desktop, Editor, openai_stand_in, private_desktop, wait_until

SHOTS = Path(os.environ.get("QUILLET_E2E_SHOTS", Path(tempfile.gettempdir()) / "quillet-road-shots"))

KEY = "sk-road-test-0123456789abcdefXYZ"
ENV_KEY = "sk-from-the-environment-4242"

BASE_RULES = [
    "Retourne uniquement le texte transformé.",
    "N'ajoute aucun commentaire, préambule ni explication.",
    "Conserve la langue du texte source, sauf instruction explicite contraire.",
    "Préserve le sens et les informations factuelles du texte source.",
    "N'invente aucun contenu absent du texte source.",
]
BRIT_SYSTEM = "\n".join(
    BASE_RULES
    + [
        "Traduis ou adapte le texte en anglais britannique naturel et idiomatique.",
        "Proper but witty. The kind of English you'd find in The Economist.",
        "Traduis le texte en conservant le sens et le registre.",
        "Adapte le ton du texte au contexte et au public visé.",
        "Utilise l'orthographe et les expressions britanniques (colour, whilst, etc.).",
        "Conserve le registre du texte source.",
        "Exemples de référence :",
        "- « Je vais m'occuper de ça » → « I'll take care of it »",
        "- « C'est pas mal » → « Not bad at all »",
    ]
)

CUSTOM_NAME = "Le Rimeur"
CUSTOM_MISSION = "Réécris le texte en alexandrins."
CUSTOM_PERSONALITY = "Lyrique et solennel."
CUSTOM_RULE = "Pas d'anglicismes."


def user_text(text: str) -> str:
    return f"--- Texte à transformer ---\n{text}\n--- Fin du texte ---"


# ---------------------------------------------------------------- fixtures


@pytest.fixture(scope="module")
def openai():
    with openai_stand_in() as server:
        yield server


@pytest.fixture(scope="module")
def desktop(display):
    with private_desktop("quillet-road-", display) as d:
        yield d


@pytest.fixture(scope="module")
def editor(desktop):
    e = Editor(desktop, desktop.root / "lettre.txt")
    yield e
    e.close()


@pytest.fixture(autouse=True)
def fresh_exchange(openai):
    openai.drain()
    yield
    openai.drain()


# ---------------------------------------------------------------- helpers


def status(app: App) -> dict:
    return app.execute(
        """
        const b = document.querySelector('.status-badge');
        if (!b) return null;
        const s = [...b.classList].find(c => c.startsWith('status-badge--'));
        const m = b.querySelector('.status-badge__success, .status-badge__error');
        return {
          status: s && s.slice('status-badge--'.length),
          label: b.querySelector('.status-badge__label').textContent,
          message: m ? m.textContent : null,
        };
        """
    )


def wait_status(app: App, wanted: str, timeout: float = 10) -> dict:
    return wait_until(
        lambda: (s := status(app)) and s["status"] == wanted and s, timeout, f"the status {wanted!r}"
    )


def key_badge(app: App) -> str:
    app.navigate("settings")
    badge = app.wait_for(".api-key-badge")
    state = app.execute("return arguments[0].className.split('api-key-badge--')[1]", {ELEMENT_KEY: badge})
    app.navigate("home")
    return state


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def press_shortcut(desktop: Desktop, editor: Editor) -> None:
    editor.focus()
    desktop.key("ctrl+alt+e")


def window_titled(desktop: Desktop, title: str) -> bool:
    found = desktop.run("xdotool", "search", "--name", f"^{title}$", check=False)
    return bool(found.stdout.strip())


def rewrite_line(desktop, editor, app, text="cible"):
    """Three lines in the editor, the middle one selected, then Ctrl+Alt+E."""
    app.navigate("home")
    editor.set_lines(["avant", text, "apres"])
    editor.select_line(2)
    press_shortcut(desktop, editor)


def assert_request(got, key: str, system: str, text: str, model: str = "gpt-4o-mini") -> None:
    assert got.path == "/v1/chat/completions"
    assert got.method == "POST"
    assert got.headers["authorization"] == f"Bearer {key}"
    assert got.headers["content-type"] == "application/json"
    body = got.json()
    assert list(body) == ["model", "messages", "temperature"]
    assert body["model"] == model
    assert body["temperature"] == 0.3
    assert body["messages"] == [
        {"role": "system", "content": system},
        {"role": "user", "content": user_text(text)},
    ]


def shot(desktop: Desktop, app: App, name: str) -> None:
    SHOTS.mkdir(parents=True, exist_ok=True)
    app.screenshot(SHOTS / f"{name}-window.png")
    desktop.run("import", "-window", "root", str(SHOTS / f"{name}-desktop.png"), check=False)


def settings_store(desktop: Desktop) -> dict:
    path = desktop.home / ".local/share/com.brindle.quillet/settings-store.json"
    return json.loads(path.read_text())


# ---------------------------------------------------------------- the main road


class TestMainRoad:
    """A new user: no key, then a key typed in Settings, then rewrites."""

    @pytest.fixture(scope="class")
    def app(self, desktop, editor, openai):
        a = App(desktop, BINARY)
        yield a
        a.close()

    def test_without_any_key_the_rewrite_asks_for_one(self, app, desktop, editor, openai):
        rewrite_line(desktop, editor, app)
        s = wait_status(app, "error")
        assert s["label"] == "Erreur"
        assert s["message"] == "Configurez votre clé OpenAI dans Réglages."
        openai.assert_no_request(within=0.5)
        assert editor.text() == "avant\ncible\napres"
        assert key_badge(app) == "none"

    def test_a_key_saved_in_settings_reaches_the_keyring(self, app, desktop):
        app.navigate("settings")
        app.type_into("#settings-api-key", f"  {KEY}  ")
        app.click(".settings-key-actions .settings-action-btn")
        app.wait_for(".api-key-badge--stored")
        assert app.text(".api-key-badge") == "Clé enregistrée"
        # The key is in the Secret Service and in no file of the user's folders.
        for f in desktop.home.rglob("*"):
            if f.is_file():
                assert KEY.encode() not in f.read_bytes(), f
        found = desktop.run("secret-tool", "search", "--all", "--unlock", "xdg:schema", "com.brindle.quillet", check=False)
        assert KEY in found.stdout + found.stderr
        shot(desktop, app, "road-settings-key-saved")
        app.navigate("home")

    def test_rewrite_with_the_chosen_miam_replaces_the_selection(self, app, desktop, editor, openai):
        app.click('.quick-miam-bar__btn[aria-label="The Brit"]')
        wait_until(lambda: app.content(".miam-card__name") == "The Brit", 5, "The Brit on the hero card")
        answer = "A rather splendid target, old chap"
        openai.reply(Reply.answer(f"  {answer}\n"))
        rewrite_line(desktop, editor, app, "cible")
        got = openai.next_request()
        assert_request(got, KEY, BRIT_SYSTEM, "cible")
        s = wait_status(app, "success")
        seen = time.monotonic()
        assert (s["label"], s["message"]) == ("Succès", "Texte remplacé.")
        shot(desktop, app, "road-success")
        assert editor.text() == f"avant\n{answer}\napres"
        # Back to "Prêt" by itself, about 4 s after the success.
        time.sleep(max(0.0, seen + 2.5 - time.monotonic()))
        assert status(app)["status"] == "success"
        idle = wait_status(app, "idle", timeout=8)
        assert idle["label"] == "Prêt" and idle["message"] is None
        assert key_badge(app) == "operational"

    @pytest.mark.parametrize(
        ("reply", "message"),
        [
            (Reply.error(400, "The model `gpt-9` does not exist"), "Erreur OpenAI. The model `gpt-9` does not exist"),
            (Reply.error(429, "Rate limit reached", "rate_limit_error"), "Quota ou limite de débit OpenAI atteint."),
            (Reply.error(500, "The server had an error", "server_error"), "OpenAI est temporairement indisponible."),
            (Reply.html(502), "Réponse OpenAI illisible."),
            (Reply.json(200, {"choices": [{"message": {"content": "  \n "}}]}), "Réponse OpenAI vide."),
        ],
        ids=["400-with-message", "429", "500", "html-page", "empty-answer"],
    )
    def test_a_failed_answer_is_shown_and_the_text_is_left_alone(
        self, app, desktop, editor, openai, reply, message
    ):
        openai.reply(reply)
        rewrite_line(desktop, editor, app, "intacte")
        try:
            openai.next_request()
        except AssertionError as error:
            raise AssertionError(f"{error}; the home view shows {status(app)}") from None
        s = wait_status(app, "error")
        assert s["message"] == message
        assert editor.text() == "avant\nintacte\napres"

    def test_a_rejected_key_turns_the_badge_until_the_next_success(self, app, desktop, editor, openai):
        openai.reply(Reply.error(401, "Incorrect API key provided", "invalid_request_error"))
        rewrite_line(desktop, editor, app)
        openai.next_request()
        assert wait_status(app, "error")["message"] == "Clé API OpenAI invalide. Vérifiez-la dans Réglages."
        assert key_badge(app) == "rejected"
        openai.reply(Reply.answer("accepté"))
        rewrite_line(desktop, editor, app)
        openai.next_request()
        wait_status(app, "success")
        assert key_badge(app) == "operational"
        assert editor.text() == "avant\naccepté\napres"

    def test_a_second_press_while_the_first_waits_is_refused_and_the_first_still_pastes(
        self, app, desktop, editor, openai
    ):
        gate = threading.Event()
        openai.reply(Reply.answer("la première réponse").held_by(gate))
        rewrite_line(desktop, editor, app, "premier")
        first = openai.next_request()
        wait_status(app, "processing")
        press_shortcut(desktop, editor)
        busy = wait_status(app, "error")
        assert busy["message"] == "Transformation déjà en cours."
        openai.assert_no_request(within=1.0)
        gate.set()
        wait_status(app, "success")
        assert first.json()["messages"][1]["content"] == user_text("premier")
        assert editor.text() == "avant\nla première réponse\napres"

    def test_a_slow_rewrite_cancelled_from_the_badge_pastes_nothing(self, app, desktop, editor, openai):
        gate = threading.Event()
        openai.reply(Reply.answer("trop tard").held_by(gate))
        rewrite_line(desktop, editor, app, "patience")
        openai.next_request()
        wait_status(app, "processing")
        shot(desktop, app, "road-cancel-processing")
        # The window's own title shows the rewrite in flight.
        wait_until(lambda: window_titled(desktop, "● quillet"), 5, "the title marked")
        app.click(".status-badge__cancel")
        idle = wait_status(app, "idle")
        assert idle["label"] == "Prêt"
        wait_until(lambda: window_titled(desktop, "quillet"), 5, "the title back")
        gate.set()  # the model answers after all: too late to paste
        time.sleep(1.0)
        assert status(app)["status"] == "idle"
        assert editor.text() == "avant\npatience\napres"

    def test_nothing_selected_is_reported_and_the_clipboard_comes_back(self, app, desktop, editor, openai):
        app.navigate("home")
        editor.set_lines(["rien", "de", "choisi"])
        desktop.set_clipboard("avant la pression")
        editor.focus()
        press_shortcut(desktop, editor)
        s = wait_status(app, "error")
        assert s["message"] == "Aucun texte sélectionné."
        openai.assert_no_request()
        wait_until(lambda: desktop.clipboard() == "avant la pression", 5, "the clipboard restored")
        assert editor.text() == "rien\nde\nchoisi"

    def test_select_all_option_rewrites_the_whole_field(self, app, desktop, editor, openai):
        app.navigate("settings")
        toggle = 'input[aria-describedby="settings-select-all-help"]'
        app.click(toggle)
        wait_until(lambda: settings_store(desktop).get("selectAllBeforeRewrite") is True, 5, "the option saved")
        app.navigate("home")
        editor.set_lines(["tout", "le", "texte"])  # cursor at the end, nothing selected
        openai.reply(Reply.answer("Un seul bloc réécrit."))
        press_shortcut(desktop, editor)
        got = openai.next_request()
        assert got.json()["messages"][1]["content"] == user_text("tout\nle\ntexte")
        wait_status(app, "success")
        assert editor.text() == "Un seul bloc réécrit."
        app.navigate("settings")
        app.click(toggle)
        wait_until(lambda: settings_store(desktop).get("selectAllBeforeRewrite") is False, 5, "the option off")
        app.navigate("home")

    def test_a_message_on_screen_follows_the_language(self, app, desktop, editor, openai):
        openai.reply(Reply.error(429, "Rate limit reached", "rate_limit_error"))
        rewrite_line(desktop, editor, app)
        openai.next_request()
        assert wait_status(app, "error")["message"] == "Quota ou limite de débit OpenAI atteint."
        app.navigate("settings")
        app.click('input[name="locale"][value="en"]')
        app.navigate("home")
        s = wait_until(lambda: (s := status(app))["label"] == "Error" and s, 5, "the page in English")
        assert (s["status"], s["message"]) == ("error", "OpenAI quota or rate limit reached.")
        shot(desktop, app, "road-error-english")
        app.navigate("settings")
        app.click('input[name="locale"][value="fr"]')
        app.navigate("home")
        s = wait_until(lambda: (s := status(app))["label"] == "Erreur" and s, 5, "the page in French")
        assert s["message"] == "Quota ou limite de débit OpenAI atteint."

    def test_a_miam_made_in_the_editor_writes_the_next_rewrite(self, app, desktop, editor, openai):
        app.navigate("create")
        app.type_into("#miam-editor-name", CUSTOM_NAME)
        fill_editor_text(app, "Ce qu'il fait pour vous", CUSTOM_MISSION)
        fill_editor_text(app, "Comment il s'exprime", CUSTOM_PERSONALITY)
        fill_editor_text(app, "Ce qu'il évite", CUSTOM_RULE)
        app.click(".miam-editor__save-btn")
        app.wait_for(".miams-view")
        app.navigate("home")
        wait_until(lambda: app.content(".miam-card__name") == CUSTOM_NAME, 5, "the new MIAM active")
        openai.reply(Reply.answer("Ô cible, noble cible"))
        rewrite_line(desktop, editor, app)
        got = openai.next_request()
        system = "\n".join(BASE_RULES + [CUSTOM_MISSION, CUSTOM_PERSONALITY, CUSTOM_RULE])
        assert_request(got, KEY, system, "cible")
        wait_status(app, "success")
        assert editor.text() == "avant\nÔ cible, noble cible\napres"

    def test_an_answer_head_that_never_comes_times_out(self, app, desktop, editor, openai):
        openai.reply(Reply.never())
        rewrite_line(desktop, editor, app)
        got = openai.next_request()
        wait_status(app, "processing")
        s = wait_status(app, "error", timeout=30)
        waited = time.monotonic() - got.at
        assert s["message"] == "Délai dépassé : OpenAI ou le réseau est trop lent."
        assert waited >= 19.0
        # The request was cancelled: the client closed the connection.
        assert got.closed_by_client.wait(5)
        assert editor.text() == "avant\ncible\napres"


def fill_editor_text(app: App, label: str, text: str) -> None:
    """Types into the editor's text area named `label`, opening its section if folded."""
    css = f'textarea[aria-label="{label}"]'
    if not app.exists(css):
        app.click_text("button", label)
    app.type_into(css, text)


class TestRestart:
    """Closing and starting quillet again keeps settings, MIAMs and the key."""

    def test_settings_miams_and_key_survive_a_restart(self, desktop, editor, openai):
        first = App(desktop, BINARY)
        try:
            app_locale_en(first)
            assert first.content(".miam-card__name") == CUSTOM_NAME
            first.quit()
            first.start()
            app = first
            wait_until(lambda: app.content(".miam-card__name") == CUSTOM_NAME, 10, "the custom MIAM still active")
            assert app.text(".status-badge__label") == "Ready"
            assert key_badge(app) == "stored"
            openai.reply(Reply.answer("after the restart"))
            rewrite_line(desktop, editor, app)
            got = openai.next_request()
            system = "\n".join(BASE_RULES + [CUSTOM_MISSION, CUSTOM_PERSONALITY, CUSTOM_RULE])
            assert_request(got, KEY, system, "cible")
            assert wait_status(app, "success")["message"] == "Text replaced."
            assert editor.text() == "avant\nafter the restart\napres"
        finally:
            first.close()


def app_locale_en(app: App) -> None:
    app.navigate("settings")
    app.click('input[name="locale"][value="en"]')
    app.navigate("home")
    wait_until(lambda: app.text(".status-badge__label") == "Ready", 5, "the page in English")


class TestEnvironmentKey:
    """No stored key: OPENAI_API_KEY from the environment is used."""

    def test_the_environment_key_is_the_fallback(self, tmp_path, display, openai):
        d = Desktop(tmp_path / "desk", display)
        try:
            ed = Editor(d, tmp_path / "note.txt")
            app = App(d, BINARY, {"OPENAI_API_KEY": f"  {ENV_KEY}\n"})
            try:
                app.navigate("settings")
                app.wait_for(".settings-feedback--warn")
                assert app.text(".api-key-badge") == "Aucune clé"
                app.navigate("home")
                openai.reply(Reply.answer("depuis l'environnement"))
                rewrite_line(d, ed, app)
                got = openai.next_request()
                assert got.bearer == ENV_KEY
                assert got.json()["messages"][0]["content"].startswith(BASE_RULES[0])
                wait_status(app, "success")
                assert ed.text() == "avant\ndepuis l'environnement\napres"
                assert key_badge(app) == "operational"
            finally:
                app.close()
                ed.close()
        finally:
            d.close()
