"""The host as a user and the page meet it: the window, the page, the bridge,
the page's security policy and the end of the process."""

from __future__ import annotations

import time
import urllib.request
from pathlib import Path

import pytest

import x11
from conftest import find_quillet_pid, pid_alive
from loopback import LoopbackServer


def test_window_is_titled_quillet_at_400_by_620_and_keeps_its_minimum(quillet, session_env):
    window = x11.wait_window(session_env, "quillet", pid=quillet.pid)
    assert x11.title(session_env, window) == "quillet"
    assert x11.geometry(session_env, window) == (400, 620)
    assert x11.min_size_hint(session_env, window) == (360, 480)
    # Asking for less than the minimum gives the minimum.
    quillet.set_window_rect(width=200, height=200)
    time.sleep(0.5)
    assert x11.geometry(session_env, window) == (360, 480)
    quillet.set_window_rect(width=700, height=800)
    time.sleep(0.5)
    assert x11.geometry(session_env, window) == (700, 800)


def test_page_script_runs_and_commands_answer(quillet, artifacts):
    assert quillet.execute("return document.title;") == "quillet"
    assert quillet.execute("return document.documentElement.lang;") == "fr"
    assert quillet.invoke("is_accessibility_trusted") == {"ok": True}
    assert quillet.invoke("open_accessibility_settings") == {"ok": None}
    assert quillet.invoke("get_openai_env_key") == {"ok": None}
    assert quillet.invoke("Is_Accessibility_Trusted") == {"error": "command Is_Accessibility_Trusted not found"}
    refused = quillet.invoke("replace_selection", {"text": 5})
    assert "`text`" in refused["error"] and "`replace_selection`" in refused["error"]
    quillet.screenshot(artifacts / "host-page.png")


@pytest.mark.parametrize("quillet_env", [{"OPENAI_API_KEY": "  sk-e2e-key \n"}], indirect=True)
def test_env_key_comes_trimmed_from_the_environment_quillet_started_with(quillet):
    assert quillet.invoke("get_openai_env_key") == {"ok": "sk-e2e-key"}


def test_calls_without_the_bridge_key_are_refused(quillet):
    script = """
        const done = arguments[arguments.length - 1];
        const handler = window.webkit.messageHandlers.quillet;
        const outcome = (message) => handler.postMessage(message).then(
            (v) => ({ answered: v }), (e) => ({ refused: String(e && e.message !== undefined ? e.message : e) }));
        Promise.all([
            outcome({ cmd: "is_accessibility_trusted", args: {} }),
            outcome({ key: "00000000000000000000", cmd: "is_accessibility_trusted", args: {} }),
            outcome({ key: null, cmd: "get_openai_env_key" }),
        ]).then(done);
    """
    outcomes = quillet.execute_async(script)
    assert outcomes == [{"refused": "bridge call refused: invalid bridge key"}] * 3
    # The key is not reachable from page scripts.
    assert quillet.execute("return JSON.stringify(Object.getOwnPropertyNames(window.__QUILLET__));") \
        == '["invoke","listen"]'
    assert quillet.execute("return Object.isFrozen(window.__QUILLET__);") is True


def test_fetch_outside_the_policy_is_blocked_and_never_reaches_the_server(quillet):
    with LoopbackServer() as server:
        # The server does answer when asked directly, so silence below means the page was stopped.
        urllib.request.urlopen(server.url + "/direct", timeout=5).read()
        assert [r.path for r in server.requests] == ["/direct"]
        outcome = quillet.execute_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0], { method: 'POST', body: 'secret' })"
            ".then((r) => done('answered ' + r.status), (e) => done('blocked: ' + e.name));",
            server.url + "/from-page")
        time.sleep(1)
        assert outcome.startswith("blocked")
        assert [r.path for r in server.requests] == ["/direct"]


def test_the_page_cannot_navigate_away_or_open_windows(quillet):
    with LoopbackServer() as server:
        opened = quillet.execute("return window.open(arguments[0]) === null;", server.url + "/popup")
        quillet.execute("window.location.href = arguments[0];", server.url + "/away")
        time.sleep(1.5)
        assert opened is True
        assert quillet.execute("return location.origin;") == "quillet://localhost"
        assert server.requests == []


def test_html_carries_the_policy_and_unknown_paths_give_the_page(quillet):
    headers = quillet.execute_async(
        "const done = arguments[arguments.length - 1];"
        "fetch('/some/unknown/path').then(async (r) => done({"
        "  type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),"
        "  title: /<title>quillet<\\/title>/.test(await r.text()) }), (e) => done(String(e)));")
    assert headers["type"].startswith("text/html")
    assert headers["title"] is True
    assert headers["csp"].startswith("default-src 'self'; connect-src 'self' http")


def test_closing_the_window_ends_the_process(quillet, session_env, driver, quillet_binary):
    window = x11.wait_window(session_env, "quillet", pid=quillet.pid)
    pid = quillet.pid
    assert pid == find_quillet_pid(driver, quillet_binary)
    x11.close_window(session_env["DISPLAY"], window)
    deadline = time.monotonic() + 20
    while pid_alive(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not pid_alive(pid)
    # WebKit's helper processes may hold the display connection a little longer.
    while x11.exists(session_env, window) and time.monotonic() < deadline + 10:
        time.sleep(0.1)
    assert not x11.exists(session_env, window)


def _descendants(root: int) -> list[int]:
    parents: dict[int, int] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    found, frontier = [], [root]
    while frontier:
        current = frontier.pop()
        children = [pid for pid, parent in parents.items() if parent == current]
        found += children
        frontier += children
    return found


def _descendant_commands(root: int) -> list[str]:
    found = []
    for pid in _descendants(root):
        try:
            found.append(Path((Path("/proc") / str(pid) / "cmdline").read_bytes().split(b"\0")[0].decode()).name)
        except OSError:
            continue
    return found


def test_the_page_runs_without_webgl_media_or_webrtc_and_in_one_web_process(quillet):
    # Loaded and drawn in software: the home view is there.
    deadline = time.monotonic() + 20
    while not quillet.execute("return document.querySelector('.home-view') !== null;"):
        assert time.monotonic() < deadline, "the home view never showed"
        time.sleep(0.2)
    features = quillet.execute("""
        const canvas = document.createElement('canvas');
        return {
            webgl: canvas.getContext('webgl') !== null || canvas.getContext('webgl2') !== null,
            canvas2d: document.createElement('canvas').getContext('2d') !== null,
            webrtc: typeof RTCPeerConnection !== 'undefined',
            webaudio: typeof AudioContext !== 'undefined',
            capture: navigator.mediaDevices !== undefined,
        };""")
    assert features == {"webgl": False, "canvas2d": True, "webrtc": False, "webaudio": False, "capture": False}
    helpers = _descendant_commands(quillet.pid)
    assert helpers.count("WebKitWebProcess") == 1, helpers
    assert helpers.count("WebKitNetworkProcess") == 1, helpers


def _web_process_environment(root: int) -> dict[str, str]:
    for pid in _descendants(root):
        try:
            if (Path("/proc") / str(pid) / "comm").read_text().strip() == "WebKitWebProces":
                raw = (Path("/proc") / str(pid) / "environ").read_bytes()
                return dict(item.decode().partition("=")[::2] for item in raw.split(b"\0") if item)
        except OSError:
            continue
    raise AssertionError("no web process")


@pytest.mark.parametrize("quillet_env, compositing", [
    ({}, "1"),
    # The user's own choice is kept.
    ({"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}, "0"),
], indirect=["quillet_env"])
def test_the_web_process_draws_without_gpu_compositing_unless_the_user_asks(quillet, compositing):
    assert _web_process_environment(quillet.pid).get("WEBKIT_DISABLE_COMPOSITING_MODE") == compositing
