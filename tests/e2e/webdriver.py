"""A small W3C WebDriver client for WebKitWebDriver (standard library only)."""

from __future__ import annotations

import json
import socket
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any


class WebDriverError(RuntimeError):
    """An error answer of the driver: `error` is the W3C error code."""

    def __init__(self, status: int, error: str, message: str):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error
        self.message = message


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(method: str, url: str, body: Any = None, timeout: float = 60) -> Any:
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = json.loads(resp.read() or b"{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"{}")
        value = payload.get("value", {})
        raise WebDriverError(e.code, value.get("error", "?"), value.get("message", "")) from None
    return payload.get("value")


class Driver:
    """A running WebKitWebDriver on 127.0.0.1; it starts the browser (quillet)
    with its own environment, so give it the test session's environment."""

    def __init__(self, env: dict[str, str], log_path: Path, **popen):
        """`popen`: more arguments for starting the driver (user=..., group=...)."""
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.env = env
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, **popen)
        deadline = time.monotonic() + 20
        while True:
            try:
                if _request("GET", f"{self.base}/status", timeout=2).get("ready") is not None:
                    break
            except (OSError, WebDriverError):
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("WebKitWebDriver did not start")
            time.sleep(0.1)

    def new_session(self, binary: str, args: list[str] | None = None) -> "Session":
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args or []},
        }}}
        value = _request("POST", f"{self.base}/session", caps, timeout=90)
        return Session(self, value["sessionId"])

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


class Session:
    """One WebDriver session: the page of one quillet process."""

    def __init__(self, driver: Driver, session_id: str):
        self.driver = driver
        self.id = session_id
        self.url = f"{driver.base}/session/{session_id}"
        self.open = True

    def execute(self, script: str, *args: Any) -> Any:
        """Runs `script` as a function body in the page; returns its value."""
        return _request("POST", f"{self.url}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args: Any) -> Any:
        """Runs `script` with a callback as its last argument (arguments[arguments.length - 1])."""
        return _request("POST", f"{self.url}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command: str, args: dict | None = None) -> dict:
        """Calls a host command through the page's bridge; returns {"ok": value} or {"error": message}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLET__.invoke(arguments[0], arguments[1])"
            ".then((ok) => done({ ok }), (e) => done({ error: String(e && e.message) }));",
            command, args if args is not None else {})

    def wait_for(self, script: str, timeout: float = 20, *args: Any) -> Any:
        """Polls `script` until it returns a truthy value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"page condition not met: {script}")
            time.sleep(0.1)

    def screenshot(self, path: Path) -> Path:
        """The window's pixels as the X server shows them. WebKit's own
        snapshot waits for a composited frame, which a web view drawing without
        GPU compositing never sends."""
        rect = self.window_rect()
        crop = f"{rect['width']}x{rect['height']}+{rect['x']}+{rect['y']}"
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", str(path)],
                       env=self.driver.env, check=True, timeout=30, stdin=subprocess.DEVNULL,
                       capture_output=True)
        return path

    def window_rect(self) -> dict:
        return _request("GET", f"{self.url}/window/rect")

    def set_window_rect(self, **rect: int) -> dict:
        return _request("POST", f"{self.url}/window/rect", rect)

    def delete(self) -> None:
        if self.open:
            self.open = False
            try:
                _request("DELETE", self.url, timeout=20)
            except (OSError, WebDriverError):
                pass
