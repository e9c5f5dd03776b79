"""The page's OpenAI client through the real host's HTTP service.

The real quillet (a test build whose OpenAI base address is a loopback server)
runs a MIAM trial from the editor: the page composes the request, the host's
HTTP service carries it to the loopback server, and the page reads the answer
back. Nothing is pasted, so no text editor or key strokes are involved.
"""

from __future__ import annotations

import threading
import time

import pytest

from fake_openai import Reply
from road_env import BINARY, App, Desktop, openai_stand_in, remove_tree, temp_root, wait_until

ENV_KEY = "sk-client-e2e-0123456789abcdef"
SAMPLE = "Bonjour tout le monde"
BASE_RULES = [
    "Retourne uniquement le texte transformé.",
    "N'ajoute aucun commentaire, préambule ni explication.",
    "Conserve la langue du texte source, sauf instruction explicite contraire.",
    "Préserve le sens et les informations factuelles du texte source.",
    "N'invente aucun contenu absent du texte source.",
]


@pytest.fixture(scope="module")
def openai():
    with openai_stand_in() as server:
        yield server


@pytest.fixture(scope="module")
def app(openai):
    root = temp_root("quillet-client-")
    desktop = Desktop(root)
    # No stored key: the trial takes the environment key, with the spaces the
    # environment gave it.
    started = App(desktop, BINARY, {"OPENAI_API_KEY": f"  {ENV_KEY} "})
    yield started
    started.close()
    desktop.close()
    remove_tree(root)


@pytest.fixture(autouse=True)
def fresh_exchange(openai):
    openai.drain()
    yield
    openai.drain()


def run_trial(app: App, text: str = SAMPLE) -> None:
    """Opens a fresh editor, types the sample and presses the trial button."""
    app.navigate("home")
    app.navigate("create")
    app.type_into(".miam-editor__test-input", text)
    app.click(".miam-editor__test-btn")


def outcome(app: App, timeout: float = 10) -> tuple[str, str]:
    """Waits for the trial's result or error paragraph: (kind, text)."""

    def read():
        for kind in ("result", "error"):
            found = app.find_all(f".miam-editor__test-{kind}")
            if found:
                return kind, app.text(f".miam-editor__test-{kind}")
        return None

    return wait_until(read, timeout, "the trial's outcome")


def test_a_success_sends_the_request_as_openai_expects_it(app, openai):
    openai.reply(Reply.answer("  \n Hello everyone \n "))
    run_trial(app, f"  {SAMPLE}\n")
    got = openai.next_request()
    assert (got.method, got.path) == ("POST", "/v1/chat/completions")
    assert got.headers["authorization"] == f"Bearer {ENV_KEY}"
    assert got.headers["content-type"] == "application/json"
    body = got.json()
    assert list(body) == ["model", "messages", "temperature"]
    assert body == {
        "model": "gpt-4o-mini",
        "messages": [
            {"role": "system", "content": "\n".join(BASE_RULES)},
            {
                "role": "user",
                "content": f"--- Texte à transformer ---\n{SAMPLE}\n--- Fin du texte ---",
            },
        ],
        "temperature": 0.3,
    }
    assert outcome(app) == ("result", "Résultat : Hello everyone")


@pytest.mark.parametrize(
    ("reply", "message"),
    [
        (Reply.error(401, "Incorrect API key provided"), "Clé API OpenAI invalide. Vérifiez-la dans Réglages."),
        (Reply.error(403, "Project not allowed"), "Accès OpenAI refusé pour cette clé."),
        (Reply.error(404, "The model does not exist"), "Modèle ou endpoint OpenAI introuvable."),
        (Reply.error(429, "Rate limit reached"), "Quota ou limite de débit OpenAI atteint."),
        (Reply.error(503, "Overloaded"), "OpenAI est temporairement indisponible."),
        (Reply.error(400, "model not found"), "Erreur OpenAI. model not found"),
        (Reply.json(400, {"detail": "no error member"}), "Erreur OpenAI. openai_error"),
        (Reply.html(502), "Réponse OpenAI illisible."),
        (Reply.answer(" \n "), "Réponse OpenAI vide."),
    ],
    ids=["401", "403", "404", "429", "503", "400", "400-no-error", "502-html", "empty"],
)
def test_a_failed_answer_shows_its_message(app, openai, reply, message):
    openai.reply(reply)
    run_trial(app)
    openai.next_request()
    assert outcome(app) == ("error", message)


def test_a_head_that_comes_late_within_the_bound_still_answers(app, openai):
    gate = threading.Event()
    openai.reply(Reply.answer("worth the wait").held_by(gate))
    run_trial(app)
    openai.next_request()
    time.sleep(5)
    assert not app.exists(".miam-editor__test-result")
    gate.set()
    assert outcome(app) == ("result", "Résultat : worth the wait")


def test_a_head_that_never_comes_times_out_and_is_cancelled(app, openai):
    openai.reply(Reply.never())
    run_trial(app)
    got = openai.next_request()
    kind, text = outcome(app, timeout=30)
    waited = time.monotonic() - got.at
    assert (kind, text) == ("error", "Délai dépassé : OpenAI ou le réseau est trop lent.")
    assert waited >= 19.0
    # Cancelled, not abandoned: the client closed the connection.
    assert got.closed_by_client.wait(5)
