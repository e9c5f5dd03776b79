"""Choosing another API server on Windows: the page's endpoint.set through the
real host, the system's question answered with keys, the page's requests
(WinHTTP) allowed to that server only after the yes, the choice kept for the
next start. The headless host stands in for the page."""

import http.server
import json
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import BUILD, Host

ARTIFACTS = BUILD / "wine-artifacts"


class LocalModel:
    """A plain-http server on this machine answering GET /v1/models."""

    def __init__(self):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                body = b'{"object":"list","data":[{"id":"llama3.2","object":"model"}]}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        # WinHTTP under Wine fails with 127.0.0.1: the same server as localhost.
        self.origin = f"http://localhost:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def appdata_file(x, *parts):
    out = x.run("wine", "cmd", "/c", "echo %APPDATA%").stdout.decode().strip()
    unix = x.run("winepath", "-u", out).stdout.decode().strip()
    return Path(unix).joinpath(*parts)


def wait_for_question(x):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        found = x.run("xdotool", "search", "--onlyvisible", "--name", "quillet : serveur").stdout.split()
        if found:
            time.sleep(0.5)
            return found[0].decode()
        time.sleep(0.2)
    raise AssertionError("the server question did not show")


def answer_of(host, command):
    line = host.expect(f"answer {command}")
    return json.loads(line.split(" ", 2)[2])


@pytest.fixture
def local():
    server = LocalModel()
    yield server
    server.close()


@pytest.fixture
def choice_file(x):
    path = appdata_file(x, "com.brindle.quillet", "host", "endpoint.json")
    path.unlink(missing_ok=True)
    yield path
    path.unlink(missing_ok=True)


def test_the_new_server_is_used_only_after_the_user_says_yes(x, local, choice_file):
    set_local = json.dumps({"provider": "compatible", "baseUrl": local.origin})
    models = json.dumps({"method": "GET", "url": local.origin + "/v1/models"})

    host = Host(x, "--call", "endpoint.set", set_local, "--call", "http.fetch", models)
    try:
        host.expect("ready", timeout=60)
        question = wait_for_question(x)
        ARTIFACTS.mkdir(exist_ok=True)
        subprocess.run(["import", "-window", "root", str(ARTIFACTS / "server-question.png")],
                       env=x.env, capture_output=True, timeout=30)
        # Keys typed in the question's first second are refused; then Enter:
        # « Annuler » is the default.
        time.sleep(1.5)
        x.run("xdotool", "key", "--window", question, "Return")
        assert answer_of(host, "endpoint.set") == {"changed": False}
        assert "outside the allowed scope" in host.expect("error http.fetch")
        assert local.paths == []
        assert not choice_file.exists()
    finally:
        host.stop()

    host = Host(x, "--call", "endpoint.set", set_local, "--call", "http.fetch", models)
    try:
        host.expect("ready", timeout=60)
        question = wait_for_question(x)
        # « Utiliser ce serveur » has no access key: the user moves to it.
        time.sleep(1.5)
        x.run("xdotool", "key", "--window", question, "shift+Tab", "Return")
        assert answer_of(host, "endpoint.set") == {"changed": True}
        host.expect("reload-page")
        assert answer_of(host, "http.fetch")["status"] == 200
        assert local.paths == ["/v1/models"]
        assert json.loads(choice_file.read_text())["choice"] == {
            "provider": "compatible", "compatibleOrigin": local.origin}
    finally:
        host.stop()

    # The next start finds the choice before the page asks.
    host = Host(x, "--call", "endpoint.get", "{}")
    try:
        host.expect("ready", timeout=60)
        state = answer_of(host, "endpoint.get")
        assert (state["provider"], state["origin"]) == ("compatible", local.origin)
    finally:
        host.stop()
