"""The pieces of a user's desktop for end-to-end runs of the real quillet:
an X server (Xvfb), a session bus with an unlocked gnome-keyring, a real GTK
text editor (mousepad), and the app itself started by WebKitWebDriver.

Every process is started here and ended here, by its own pid.
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def wait_until(check, timeout: float, what: str, interval: float = 0.05):
    """Polls `check` until it returns something truthy; fails naming `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = check()
            if value:
                return value
        except Exception as error:  # noqa: BLE001 - reported if the wait fails
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(proc: subprocess.Popen | None, timeout: float = 5.0) -> None:
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Desktop:
    """Xvfb + a private session bus + an unlocked gnome-keyring + a fresh HOME."""

    def __init__(self, root: Path):
        self.root = root
        self.home = root / "home"
        self.runtime = root / "runtime"
        self.home.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)
        self.procs: list[subprocess.Popen] = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        self._start_x()
        self._start_bus()
        self._start_keyring()

    def _start_x(self) -> None:
        read, write = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write)
        self.procs.append(xvfb)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

    def _start_bus(self) -> None:
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=self.env,
            text=True,
        )
        self.procs.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self) -> None:
        # The daemon forks and stays on the bus; it ends when the bus ends.
        # The unlock password (empty) must come as a line on standard input.
        out = subprocess.run(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets"],
            input="\n",
            capture_output=True,
            text=True,
            env=self.env,
            timeout=20,
            check=True,
        )
        for line in out.stdout.splitlines():
            name, _, value = line.partition("=")
            if name == "GNOME_KEYRING_CONTROL":
                self.env[name] = value

    def run(self, *args: str, check: bool = True, **kw) -> subprocess.CompletedProcess:
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True, text=True, **kw)

    def key(self, *keys: str) -> None:
        """Presses keys with xdotool, as a user would (XTest)."""
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def clipboard(self) -> str:
        return self.run("xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING").stdout

    def close(self) -> None:
        for proc in reversed(self.procs):
            stop(proc)


class Editor:
    """mousepad editing one file; text is typed and selected with real keys."""

    def __init__(self, desktop: Desktop, path: Path):
        self.desktop = desktop
        self.path = path
        path.write_text("")
        self.proc = subprocess.Popen(
            ["mousepad", "--disable-server", str(path)],
            env=desktop.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.window = wait_until(self._find_window, 20, "the mousepad window")
        # Keep it beside quillet's window so screenshots show both.
        desktop.run("xdotool", "windowmove", "--sync", self.window, "460", "0", check=False)

    def _find_window(self) -> str | None:
        out = self.desktop.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--class", "mousepad", check=False
        ).stdout.split()
        return out[0] if out else None

    def focus(self) -> None:
        self.desktop.run("xdotool", "windowfocus", "--sync", self.window)

    def set_lines(self, lines: list[str]) -> None:
        """Replaces the whole document with `lines` (ASCII), cursor at the end."""
        self.focus()
        self.desktop.key("ctrl+a", "Delete")
        for i, line in enumerate(lines):
            if i:
                self.desktop.key("Return")
            if line:
                self.desktop.run("xdotool", "type", "--delay", "4", "--clearmodifiers", line)

    def select_line(self, number: int) -> None:
        """Selects the text of line `number` (1-based), without its line break."""
        self.focus()
        self.desktop.key("ctrl+Home")
        for _ in range(number - 1):
            self.desktop.key("Down")
        self.desktop.key("Home", "shift+End")

    def text(self) -> str:
        """The document as mousepad holds it (saved with Ctrl+S, then read)."""
        self.focus()
        before = self.path.stat().st_mtime_ns
        self.desktop.key("ctrl+s")
        wait_until(lambda: self.path.stat().st_mtime_ns != before, 5, "mousepad to save")
        time.sleep(0.05)
        return self.path.read_text(encoding="utf-8")

    def close(self) -> None:
        stop(self.proc)


class WebDriverError(AssertionError):
    pass


class App:
    """The real quillet started by WebKitWebDriver, driven through its window."""

    def __init__(self, desktop: Desktop, binary: Path, extra_env: dict[str, str] | None = None):
        self.desktop = desktop
        self.binary = binary
        env = dict(desktop.env)
        env.update(extra_env or {})
        self.port = free_port()
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._driver_up, 20, "WebKitWebDriver")
        self.session: str | None = None
        self.start()

    def _driver_up(self) -> bool:
        try:
            self._call("GET", "/status")
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def _call(self, method: str, path: str, body: object | None = None, timeout: float = 60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"null")
            value = (payload or {}).get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return (payload or {}).get("value")

    def _s(self, method: str, path: str, body: object | None = None):
        return self._call(method, f"/session/{self.session}{path}", body)

    # -- life cycle

    def start(self) -> None:
        caps = {
            "capabilities": {
                "alwaysMatch": {"webkitgtk:browserOptions": {"binary": str(self.binary), "args": []}}
            }
        }
        self.session = self._call("POST", "/session", caps)["sessionId"]
        self._s("POST", "/timeouts", {"script": 30000, "implicit": 0})
        # Loading ends when the home view shows the active MIAM (stores read).
        wait_until(lambda: self.exists(".home-view .miam-card__name"), 20, "the home view")
        self.pid = self.pids()[0]

    def pids(self) -> list[int]:
        out = self.desktop.run("pgrep", "-x", "-P", str(self.driver.pid), "quillet", check=False).stdout
        pids = [int(p) for p in out.split()]
        if not pids:
            raise AssertionError("quillet is not running under the driver")
        return pids

    def quit(self) -> None:
        """Closes the window the way a user does and waits for the process to end."""
        if self.session is None:
            return
        pid = self.pid
        try:
            self._call("DELETE", f"/session/{self.session}")
        finally:
            self.session = None
        wait_until(lambda: not Path(f"/proc/{pid}").exists() or _is_zombie(pid), 15, "quillet to end")

    def close(self) -> None:
        try:
            self.quit()
        finally:
            stop(self.driver)

    # -- the page

    def find_all(self, css: str) -> list[str]:
        found = self._s("POST", "/elements", {"using": "css selector", "value": css})
        return [e[ELEMENT] for e in found]

    def find(self, css: str) -> str:
        found = self.find_all(css)
        if not found:
            raise AssertionError(f"no element matches {css!r}")
        return found[0]

    def exists(self, css: str) -> bool:
        return bool(self.find_all(css))

    def wait_for(self, css: str, timeout: float = 10) -> str:
        return wait_until(lambda: self.find_all(css) and self.find_all(css)[0], timeout, f"{css!r} to appear")

    def click(self, css: str) -> None:
        self._s("POST", f"/element/{self.wait_for(css)}/click", {})

    def click_text(self, css: str, text: str) -> None:
        """Clicks the first element matching `css` whose visible text is `text`."""

        def pick():
            for el in self.find_all(css):
                if self._s("GET", f"/element/{el}/text").strip() == text:
                    return el
            return None

        el = wait_until(pick, 10, f"{css!r} with text {text!r}")
        self._s("POST", f"/element/{el}/click", {})

    def text(self, css: str) -> str:
        return self._s("GET", f"/element/{self.find(css)}/text")

    def type_into(self, css: str, text: str) -> None:
        el = self.wait_for(css)
        self._s("POST", f"/element/{el}/clear", {})
        self._s("POST", f"/element/{el}/value", {"text": text})

    def execute(self, script: str, *args):
        return self._s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args):
        return self._s("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot(self, path: Path) -> None:
        path.write_bytes(base64.b64decode(self._s("GET", "/screenshot")))

    def navigate(self, view: str) -> None:
        """Presses the bottom navigation item of `view` (home, miams, create, settings)."""
        index = ["home", "miams", "create", "settings"].index(view)
        items = wait_until(lambda: self.find_all(".bottom-nav__item"), 10, "the bottom navigation")
        self._s("POST", f"/element/{items[index]}/click", {})


def _is_zombie(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


def temp_root(prefix: str) -> Path:
    return Path(tempfile.mkdtemp(prefix=prefix))


def remove_tree(path: Path) -> None:
    shutil.rmtree(path, ignore_errors=True)
