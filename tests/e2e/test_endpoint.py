"""Another OpenAI-compatible server (a local model), end to end in the real quillet.

A user's desktop under Xvfb (mousepad, gnome-keyring on a private bus), the
real quillet driven through its window, the OpenAI stand-in on the build's
port, and a second loopback server that behaves like a local model server:
no key needed, `GET /v1/models`, `POST /v1/chat/completions`. The host's GTK
confirmation dialog is answered with real keys (xdotool).

The steps share one app start and run in order.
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
from loopback import LoopbackServer, Recorded
from loopback import Reply as LoopReply
from road_env import BINARY, OPENAI_PORT, App, Desktop, Editor, openai_stand_in, private_desktop, wait_until

SHOTS = Path(os.environ.get("QUILLET_E2E_SHOTS", Path(tempfile.gettempdir()) / "quillet-road-shots"))

OPENAI_KEY = "sk-endpoint-openai-0123456789XYZ"
ENV_KEY = "sk-endpoint-from-env-4242"
LOCAL_KEY = "local-gateway-key-7777"
DIALOG_TITLE = "quillet : serveur"
LOCAL_MODELS = ["llama3.2", "qwen2.5"]


class LocalModelServer:
    """Answers like Ollama's OpenAI-compatible API; records every request."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answer = "RÉÉCRIT PAR LE MODÈLE LOCAL"
        self.server = LoopbackServer(self._handle)
        self.server.__enter__()
        self.origin = self.server.url

    @property
    def requests(self) -> list[Recorded]:
        with self.lock:
            return list(self.server.requests)

    def _handle(self, req: Recorded) -> LoopReply:
        if req.method == "GET" and req.path == "/v1/models":
            body = {"object": "list", "data": [{"id": m, "object": "model"} for m in LOCAL_MODELS]}
            return LoopReply(200, json.dumps(body).encode(), {"Content-Type": "application/json"})
        if req.method == "POST" and req.path == "/v1/chat/completions":
            model = json.loads(req.body).get("model")
            if model not in LOCAL_MODELS:
                err = {"error": {"message": f'model "{model}" not found, try pulling it first'}}
                return LoopReply(404, json.dumps(err).encode(), {"Content-Type": "application/json"})
            body = {
                "object": "chat.completion",
                "model": model,
                "choices": [{"index": 0, "message": {"role": "assistant", "content": self.answer}}],
            }
            return LoopReply(200, json.dumps(body).encode(), {"Content-Type": "application/json"})
        return LoopReply(404, b"404 page not found", {"Content-Type": "text/plain"})

    def chat_requests(self) -> list[Recorded]:
        return [r for r in self.requests if r.path == "/v1/chat/completions"]

    def close(self):
        self.server.__exit__(None, None, None)


@pytest.fixture(scope="module")
def openai():
    with openai_stand_in() as server:
        yield server


@pytest.fixture(scope="module")
def local():
    server = LocalModelServer()
    yield server
    server.close()


@pytest.fixture(scope="module")
def desktop(display):
    with private_desktop("quillet-endpoint-", display) as d:
        yield d


@pytest.fixture(scope="module")
def editor(desktop):
    e = Editor(desktop, desktop.root / "note.txt")
    yield e
    e.close()


@pytest.fixture(scope="module")
def app(desktop, editor, openai, local):
    a = App(desktop, BINARY, {"OPENAI_API_KEY": ENV_KEY})
    yield a
    a.close()


# ---------------------------------------------------------------- helpers


def dialog_window(desktop: Desktop) -> str | None:
    found = desktop.run("xdotool", "search", "--onlyvisible", "--name", f"^{DIALOG_TITLE}$", check=False)
    ids = found.stdout.split()
    return ids[0] if ids else None


def answer_dialog(desktop: Desktop, keys: str) -> None:
    """Waits for the host's dialog and answers it with keys, as a user would."""
    window = wait_until(lambda: dialog_window(desktop), 10, "the host's confirmation dialog")
    desktop.run("xdotool", "windowfocus", "--sync", window)
    desktop.key(keys)
    wait_until(lambda: dialog_window(desktop) is None, 10, "the dialog to close")


def start_invoke(app: App, command: str, args: dict) -> None:
    """Calls the host from a page script without waiting for the answer."""
    app.execute(
        "window.__answer = undefined;"
        "window.__QUILLET__.invoke(arguments[0], arguments[1])"
        ".then((ok) => { window.__answer = { ok }; }, (e) => { window.__answer = { error: String(e.message) }; });",
        command,
        args,
    )


def invoke_answer(app: App) -> dict:
    return wait_until(lambda: app.execute("return window.__answer || null;"), 10, "the host's answer")


def endpoint(app: App) -> dict:
    return app.session.invoke("endpoint.get")["ok"]


def wait_home(app: App) -> None:
    wait_until(lambda: app.exists(".home-view .miam-card__name"), 30, "the home view after the reload")


def status(app: App) -> dict | None:
    return app.execute(
        """
        const b = document.querySelector('.status-badge');
        if (!b) return null;
        const s = [...b.classList].find(c => c.startsWith('status-badge--'));
        const m = b.querySelector('.status-badge__success, .status-badge__error');
        return { status: s && s.slice('status-badge--'.length), message: m ? m.textContent : null };
        """
    )


def wait_status(app: App, wanted: str, timeout: float = 15) -> dict:
    return wait_until(lambda: (s := status(app)) and s["status"] == wanted and s, timeout, f"the status {wanted!r}")


def rewrite_line(desktop: Desktop, editor: Editor, app: App, text: str) -> None:
    app.navigate("home")
    editor.set_lines(["avant", text, "apres"])
    editor.select_line(2)
    editor.focus()
    desktop.key("ctrl+alt+e")


def shot(app: App, name: str) -> Path:
    SHOTS.mkdir(parents=True, exist_ok=True)
    path = SHOTS / f"{name}.png"
    app.screenshot(path)
    return path


def open_settings(app: App) -> None:
    """Settings load on their first showing: wait for the server section."""
    app.navigate("settings")
    app.wait_for(".settings-provider-active")


def choose_server_in_settings(app: App, provider: str, address: str | None = None) -> None:
    open_settings(app)
    app.click(f'input[name="provider"][value="{provider}"]')
    if address is not None:
        app.type_into("#settings-base-url", address)
    app.click_text(".settings-action-btn", "Utiliser ce serveur")


def all_header_values(requests) -> str:
    return "\n".join(f"{k}: {v}" for r in requests for k, v in r.headers.items())


# ---------------------------------------------------------------- the road


class TestCompatibleServer:
    def test_the_openai_key_is_saved_for_openai(self, app, desktop):
        open_settings(app)
        assert app.text(".settings-provider-active strong") == f"http://127.0.0.1:{OPENAI_PORT}"
        app.type_into("#settings-api-key", OPENAI_KEY)
        app.click(".settings-key-actions .settings-action-btn")
        app.wait_for(".api-key-badge--stored")
        found = desktop.run("secret-tool", "search", "--all", "--unlock", "xdg:schema", "com.brindle.quillet", check=False)
        # secret-tool writes the attributes on stderr.
        assert f"attribute.origin = http://127.0.0.1:{OPENAI_PORT}" in found.stdout + found.stderr
        app.navigate("home")

    def test_a_page_script_cannot_change_the_server_without_the_user(self, app, desktop, local):
        before = endpoint(app)
        start_invoke(app, "endpoint.set", {"provider": "compatible", "baseUrl": local.origin})
        # The question opens while the user is typing: a letter, even the
        # yes button's own, answers nothing.
        window = wait_until(lambda: dialog_window(desktop), 10, "the host's confirmation dialog")
        desktop.run("xdotool", "windowfocus", "--sync", window)
        desktop.key("u")
        time.sleep(0.5)
        assert dialog_window(desktop) == window
        # The host's own dialog names the origin; the user declines it (Escape).
        answer_dialog(desktop, "Escape")
        assert invoke_answer(app) == {"ok": {"changed": False}}
        assert endpoint(app) == before
        refused = app.session.invoke(
            "http.fetch", {"method": "GET", "url": f"{local.origin}/v1/models", "headers": []}
        )
        assert "error" in refused and "scope" in refused["error"], refused
        assert local.requests == []

    @pytest.mark.parametrize(
        "address", ["http://192.0.2.10:11434", "http://127.attacker.example:11434", "http://localhost:1234/api"]
    )
    def test_an_unsafe_address_is_refused_without_a_dialog(self, app, desktop, address):
        answer = app.session.invoke("endpoint.set", {"provider": "compatible", "baseUrl": address})
        assert "error" in answer and "refusée" in answer["error"], answer
        assert dialog_window(desktop) is None
        assert endpoint(app)["provider"] == "openai"

    def test_switching_through_settings_and_the_dialog(self, app, desktop, local, openai):
        choose_server_in_settings(app, "compatible", f"{local.origin}/v1")
        answer_dialog(desktop, "alt+u")
        wait_home(app)
        state = endpoint(app)
        assert state["provider"] == "compatible" and state["origin"] == local.origin
        open_settings(app)
        assert app.text(".settings-provider-active strong") == local.origin
        # The model field offers the server's own models, asked without any key.
        wait_until(
            lambda: app.execute(
                "return [...document.querySelectorAll('#settings-model-suggestions option')].map(o => o.value);"
            )
            == LOCAL_MODELS,
            10,
            "the server's models as suggestions",
        )
        models = [r for r in local.requests if r.path == "/v1/models"]
        assert models and all("Authorization" not in r.headers for r in models)
        app.type_into("#settings-model", "llama3.2")
        app.click("#settings-provider")  # leaves the field: the change is stored
        wait_until(
            lambda: json.loads(
                (desktop.home / ".local/share/com.brindle.quillet/settings-store.json").read_text()
            ).get("compatibleModel")
            == "llama3.2",
            10,
            "the model in the settings file",
        )
        # Neither the OpenAI key nor OPENAI_API_KEY is offered to this server.
        assert app.session.invoke("credentials.get_api_key") == {"ok": None}
        assert app.session.invoke("get_openai_env_key") == {"ok": None}
        shot(app, "endpoint-settings-fr")
        app.click('input[name="locale"][value="en"]')
        wait_until(lambda: app.text("#settings-provider") == "Server", 10, "the English settings")
        shot(app, "endpoint-settings-en")
        app.click('input[name="locale"][value="fr"]')
        wait_until(lambda: app.text("#settings-provider") == "Serveur", 10, "the French settings")
        openai.assert_no_request()

    def test_a_rewrite_goes_to_the_local_server_without_a_key(self, app, desktop, editor, local, openai):
        rewrite_line(desktop, editor, app, "bonjour")
        wait_status(app, "success")
        assert editor.text() == f"avant\n{local.answer}\napres"
        got = local.chat_requests()[-1]
        assert "Authorization" not in got.headers
        assert json.loads(got.body)["model"] == "llama3.2"
        openai.assert_no_request()

    def test_an_unknown_model_says_so(self, app, desktop, editor, local):
        open_settings(app)
        app.type_into("#settings-model", "absent-model")
        app.click("#settings-provider")
        wait_until(lambda: app.text(".settings-model-active strong") == "absent-model", 10, "the model stored")
        rewrite_line(desktop, editor, app, "inchange")
        s = wait_status(app, "error")
        assert s["message"] == "Le serveur n’a pas de modèle de ce nom. Vérifiez le modèle dans Réglages."
        assert editor.text() == "avant\ninchange\napres"
        open_settings(app)
        app.type_into("#settings-model", "llama3.2")
        app.click("#settings-provider")
        wait_until(lambda: app.text(".settings-model-active strong") == "llama3.2", 10, "the model stored")

    def test_the_servers_own_key_goes_to_it_alone(self, app, desktop, editor, local):
        open_settings(app)
        app.type_into("#settings-api-key", LOCAL_KEY)
        app.click(".settings-key-actions .settings-action-btn")
        app.wait_for(".api-key-badge--stored")
        found = desktop.run("secret-tool", "search", "--all", "--unlock", "xdg:schema", "com.brindle.quillet", check=False)
        assert f"attribute.origin = {local.origin}" in found.stdout + found.stderr
        rewrite_line(desktop, editor, app, "avec cle")
        wait_status(app, "success")
        assert local.chat_requests()[-1].headers.get("Authorization") == f"Bearer {LOCAL_KEY}"

    def test_back_to_openai_with_its_own_key(self, app, desktop, editor, local, openai):
        choose_server_in_settings(app, "openai")
        answer_dialog(desktop, "alt+u")
        wait_home(app)
        assert endpoint(app)["provider"] == "openai"
        seen_by_local = len(local.requests)
        openai.reply(Reply.answer("Rewritten by OpenAI"))
        rewrite_line(desktop, editor, app, "retour")
        got = openai.next_request()
        assert got.bearer == OPENAI_KEY
        assert LOCAL_KEY.encode() not in got.body and LOCAL_KEY not in str(got.headers)
        wait_status(app, "success")
        assert editor.text() == "avant\nRewritten by OpenAI\napres"
        assert len(local.requests) == seen_by_local
        # The local server's scope is gone with the switch.
        refused = app.session.invoke("http.fetch", {"method": "GET", "url": f"{local.origin}/v1/models", "headers": []})
        assert "error" in refused, refused
        assert len(local.requests) == seen_by_local

    def test_no_key_ever_reached_the_other_origin(self, local, openai):
        local_headers = all_header_values(local.requests)
        assert OPENAI_KEY not in local_headers and ENV_KEY not in local_headers
        assert all(OPENAI_KEY.encode() not in r.body and ENV_KEY.encode() not in r.body for r in local.requests)
        # Every request the OpenAI stand-in saw was read by a test step above,
        # which checked its key; nothing is left unread.
        openai.assert_no_request()
