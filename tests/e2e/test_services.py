"""The host's services reached by the page through the real bridge of the real
quillet (the automation build, whose OpenAI origin is a loopback address), and
what the permission table refuses it.

Each test has its own home, session bus and quillet process (conftest.py).
"""

from __future__ import annotations

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from loopback import LoopbackServer, Reply

OPENAI_PORT = int(os.environ.get("QUILLET_E2E_OPENAI_PORT", "18765"))
DATA = Path(".local/share/com.brindle.quillet")
DAMAGED = '{"activeMiamId": "teckos", "customMiams": [{"name": "Mon '


def home(env: dict[str, str]) -> Path:
    return Path(env["HOME"])


def wait_until(check, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def test_application_information_and_what_the_permissions_refuse(quillet):
    assert quillet.invoke("app.info") == {
        "ok": {"name": "quillet", "version": "0.4.1", "identifier": "com.brindle.quillet"}
    }
    for command, args in [
        ("dialog.message", {"message": "hi"}),
        ("dialog.confirm", {"message": "sure?"}),
        ("dialog.ask", {"message": "sure?"}),
        ("dialog.open", {}),
        ("fs.read_text_file", {"path": "/etc/passwd"}),
        ("fs.read_file", {"path": "/etc/passwd"}),
        ("fs.write_file", {"path": "/tmp/x", "contents": "x"}),
        ("fs.remove", {"path": "/tmp/x"}),
        ("opener.open_path", {"path": "/etc"}),
        ("process.exit", {}),
        # The clipboard is the host's: no script of the page reads what the user copied.
        ("clipboard.read_text", {}),
        ("clipboard.write_text", {"text": "x"}),
    ]:
        assert quillet.invoke(command, args) == {"error": f"command {command} not allowed"}, command


def test_http_reaches_the_openai_origin_only(quillet):
    def answer(request):
        if request.path == "/redirect-out":
            return Reply(302, b"", {"Location": f"{elsewhere.url}/steal"})
        body = json.dumps({"echo": request.body.decode(), "path": request.path}).encode()
        return Reply(200, body, {"Content-Type": "application/json", "X-Loopback": "yes"})

    with LoopbackServer(answer, port=OPENAI_PORT) as openai, LoopbackServer() as elsewhere:
        url = f"{openai.url}/v1/chat/completions"
        head = quillet.invoke(
            "http.fetch",
            {
                "method": "POST",
                "url": url,
                "headers": [["Authorization", "Bearer sk-e2e"], ["Content-Type", "application/json"]],
                "body": '{"model":"gpt-4o-mini"}',
                "timeoutMs": 20000,
            },
        )["ok"]
        assert (head["status"], head["url"]) == (200, url)
        assert ["X-Loopback", "yes"] in head["headers"]
        body = quillet.invoke("http.read_body", {"rid": head["rid"]})["ok"]
        assert json.loads(body) == {"echo": '{"model":"gpt-4o-mini"}', "path": "/v1/chat/completions"}
        sent = openai.requests[-1]
        assert (sent.method, sent.headers["Authorization"]) == ("POST", "Bearer sk-e2e")
        assert "error" in quillet.invoke("http.read_body", {"rid": head["rid"]})  # read once

        for outside in [
            f"{elsewhere.url}/v1/chat/completions",
            f"http://localhost:{openai.port}/",
            f"https://127.0.0.1:{openai.port}/",
            f"http://127.0.0.1:{openai.port}@127.0.0.1:{elsewhere.port}/",
            "file:///etc/passwd",
        ]:
            refused = quillet.invoke("http.fetch", {"method": "GET", "url": outside, "headers": []})
            assert "not allowed" in refused.get("error", ""), (outside, refused)
        redirected = quillet.invoke("http.fetch", {"method": "GET", "url": f"{openai.url}/redirect-out", "headers": []})
        assert redirected.get("error", "").startswith("Adresse refusée"), redirected
        assert elsewhere.requests == []
        assert [r.path for r in openai.requests] == ["/v1/chat/completions", "/redirect-out"]


@pytest.fixture
def damaged_store(session_env):
    """A MIAM store that an earlier run left damaged, there before quillet starts."""
    data = home(session_env) / DATA
    data.mkdir(parents=True)
    (data / "miam-store.json").write_text(DAMAGED)
    return data


def test_stores_are_shared_pretty_json_and_keep_a_damaged_file(damaged_store, quillet):
    data = damaged_store
    path = "settings-store.json"
    assert quillet.invoke("store.load", {"path": path}) == {"ok": None}
    assert quillet.invoke("store.set", {"path": path, "key": "selectAllBeforeRewrite", "value": True}) == {"ok": None}
    assert quillet.invoke("store.get", {"path": path, "key": "selectAllBeforeRewrite"}) == {"ok": True}
    assert quillet.invoke("store.save", {"path": path}) == {"ok": None}
    saved = (data / path).read_text()
    assert '{\n  "' in saved and '\n  "selectAllBeforeRewrite": true' in saved
    assert (data / path).stat().st_mode & 0o777 == 0o600
    for bad in ["../../.bashrc", "/etc/passwd", ".hidden.json", "notes.txt"]:
        assert "error" in quillet.invoke("store.set", {"path": bad, "key": "k", "value": 1}), bad

    # The page started with the damaged MIAM store; its next save keeps the old file aside.
    assert (data / "miam-store.json").read_text() == DAMAGED
    assert quillet.invoke("store.set", {"path": "miam-store.json", "key": "activeMiamId", "value": "teckos"}) == {
        "ok": None
    }
    assert quillet.invoke("store.save", {"path": "miam-store.json"}) == {"ok": None}
    assert (data / "miam-store.json.damaged").read_text() == DAMAGED
    assert json.loads((data / "miam-store.json").read_text())["activeMiamId"] == "teckos"
    files = sorted(p.name for p in data.iterdir() if p.is_file())
    assert files == ["miam-store.json", "miam-store.json.damaged", path]


DEEP = "[" * 40_000 + "]" * 40_000  # valid JSON, too deep to copy recursively


@pytest.fixture
def deep_stores(session_env):
    """Both stores as valid JSON objects nested 40,000 levels deep."""
    data = home(session_env) / DATA
    data.mkdir(parents=True)
    for name in ["settings-store.json", "miam-store.json"]:
        (data / name).write_text('{"a": ' + DEEP + "}")
    return data


def test_stores_nested_too_deep_are_damaged_not_fatal(deep_stores, quillet):
    data = deep_stores
    # Started, and the page finished loading with the defaults.
    quillet.wait_for("return !!document.querySelector('.bottom-nav') &&"
                     " !document.querySelector('.app-shell__loading');")
    assert quillet.invoke("store.entries", {"path": "settings-store.json"}) == {"ok": {}}
    assert quillet.invoke("store.set", {"path": "settings-store.json", "key": "theme", "value": "dark"}) == {
        "ok": None
    }
    assert quillet.invoke("store.save", {"path": "settings-store.json"}) == {"ok": None}
    assert (data / "settings-store.json.damaged").read_text() == '{"a": ' + DEEP + "}"
    assert json.loads((data / "settings-store.json").read_text()) == {"theme": "dark"}

    # Arguments nested deeper than the bound are refused by the bridge.
    deep_value = quillet.execute("let v = 1; for (let i = 0; i < 300; i++) v = [v]; return v;")
    answer = quillet.invoke("store.set", {"path": "settings-store.json", "key": "deep", "value": deep_value})
    assert answer == {"error": "invalid args for command store.set: nested more than 256 levels deep"}
    assert quillet.invoke("store.get", {"path": "settings-store.json", "key": "deep"}) == {"ok": None}


def test_the_api_key_lives_in_the_keyring_only(keyring, quillet):
    key = "sk-e2e-services-0123456789"
    assert quillet.invoke("credentials.set_api_key", {"key": key}) == {"ok": None}
    assert quillet.invoke("credentials.get_api_key") == {"ok": key}
    found = subprocess.run(
        ["secret-tool", "search", "--all", "xdg:schema", "com.brindle.quillet"],
        env=keyring, capture_output=True, text=True, timeout=20,
    ).stdout
    assert f"secret = {key}" in found
    for file in home(keyring).rglob("*"):
        if file.is_file() and "keyrings" not in file.parts:
            assert key not in file.read_text(errors="replace"), file
    assert quillet.invoke("credentials.delete_api_key") == {"ok": None}
    assert quillet.invoke("credentials.get_api_key") == {"ok": None}
    assert quillet.invoke("credentials.delete_api_key") == {"ok": None}


BARE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


@pytest.fixture
def bus_without_secret_service(session_env, quillet_env, tmp_path):
    """quillet's session bus is one that can start no service: no Secret Service."""
    config = tmp_path / "bare-bus.conf"
    config.write_text(BARE_BUS)
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                           env=session_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    quillet_env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    yield session_env
    bus.terminate()
    bus.wait(10)


def test_without_a_keyring_the_key_is_refused_and_written_nowhere(bus_without_secret_service, quillet):
    key = "sk-e2e-nowhere-424242"
    answer = quillet.invoke("credentials.set_api_key", {"key": key})
    assert "aucun trousseau" in answer.get("error", ""), answer
    assert key not in answer["error"]
    assert quillet.invoke("credentials.get_api_key") == {"ok": None}
    for file in home(bus_without_secret_service).rglob("*"):
        if file.is_file():
            assert key not in file.read_text(errors="replace"), file


def test_autostart_entry(session_env, quillet, quillet_binary):
    entry = home(session_env) / ".config/autostart/quillet.desktop"
    assert quillet.invoke("autostart.is_enabled") == {"ok": False}
    assert quillet.invoke("autostart.enable") == {"ok": None}
    text = entry.read_text()
    assert f'Exec="{quillet_binary.resolve()}"\n' in text
    assert quillet.invoke("autostart.is_enabled") == {"ok": True}
    entry.write_text(text + "Hidden=true\n")  # turned off in the session's start-up settings
    assert quillet.invoke("autostart.is_enabled") == {"ok": False}
    assert quillet.invoke("autostart.disable") == {"ok": None}
    assert not entry.exists()


FAKE_TOOLS = Path(os.environ.get("TMPDIR", "/tmp")) / f"quillet-e2e-tools-{os.getpid()}"


@pytest.fixture
def fake_xdg_open(quillet_env):
    """An xdg-open first on quillet's PATH that writes down its arguments."""
    FAKE_TOOLS.mkdir(exist_ok=True)
    calls = FAKE_TOOLS / "calls"
    calls.unlink(missing_ok=True)
    script = FAKE_TOOLS / "xdg-open"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$#" "$@" >> "{calls}"\n')
    script.chmod(0o755)
    quillet_env["PATH"] = f"{FAKE_TOOLS}:{os.environ.get('PATH', '/usr/bin:/bin')}"
    yield calls
    calls.unlink(missing_ok=True)


def test_opener_hands_web_addresses_to_xdg_open(fake_xdg_open, quillet):
    calls = fake_xdg_open
    url = "https://platform.openai.com/api-keys?a=$(id)&b=`id`"
    assert quillet.invoke("opener.open_url", {"url": url}) == {"ok": None}
    wait_until(lambda: calls.exists() and url in calls.read_text(), 10, "xdg-open to run")
    for refused in ["file:///etc/passwd", "javascript:alert(1)", "--help"]:
        assert "error" in quillet.invoke("opener.open_url", {"url": refused}), refused
    assert calls.read_text() == f"1\n{url}\n"


def test_files_are_written_only_where_the_save_dialog_said(session_env, quillet, artifacts, tmp_path):
    target = tmp_path / "exports" / "miam-prompt-le-pote.txt"
    target.parent.mkdir()
    refused = quillet.invoke("fs.write_text_file", {"path": str(target), "contents": "x"})
    assert "boîte de dialogue" in refused.get("error", "")
    assert not target.exists()

    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=session_env, capture_output=True, text=True, timeout=20)

    # The page opens the dialog without waiting; the user types a path and saves.
    quillet.execute(
        "window.__saved = undefined;"
        "window.__QUILLET__.invoke('dialog.save', {defaultPath: 'miam-prompt-le-pote.txt',"
        " filters: [{name: 'Text', extensions: ['txt']}]})"
        ".then((ok) => { window.__saved = { ok }; }, (e) => { window.__saved = { error: String(e.message) }; });"
    )
    dialog = wait_until(
        lambda: xdotool("search", "--onlyvisible", "--name", "Enregistrer sous").stdout.split(), 15, "the save dialog"
    )[0]
    xdotool("windowfocus", "--sync", dialog)
    subprocess.run(["import", "-window", "root", str(artifacts / "services-save-dialog.png")], env=session_env,
                   timeout=20, check=False)
    xdotool("key", "--clearmodifiers", "ctrl+a")
    xdotool("type", "--delay", "4", "--clearmodifiers", str(target))
    xdotool("key", "--clearmodifiers", "Return")
    saved = wait_until(lambda: quillet.execute("return window.__saved;"), 15, "the dialog's answer")
    assert saved == {"ok": str(target)}
    contents = "=== SYSTEM ===\nÉcris « bien ».\n"
    assert quillet.invoke("fs.write_text_file", {"path": str(target), "contents": contents}) == {"ok": None}
    assert target.read_text(encoding="utf-8") == contents
    other = target.with_name("other.txt")
    assert "error" in quillet.invoke("fs.write_text_file", {"path": str(other), "contents": "x"})
    assert not other.exists()
