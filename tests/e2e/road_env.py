"""The pieces of a user's desktop for end-to-end runs of the real quillet:
an X server (Xvfb), a session bus with an unlocked gnome-keyring, a real GTK
text editor (mousepad), and the app itself started by WebKitWebDriver.

Every process is started here and ended here, by its own pid.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

from conftest import find_quillet_pid, pid_alive
from fake_openai import FakeOpenAI
from webdriver import Driver, Session, _request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# The automation build under test (scripts/test.sh builds it) and the loopback
# port that its OpenAI base address names.
BINARY = Path(os.environ.get("QUILLET_E2E_BINARY", "build-automation/src/main/quillet")).resolve()
OPENAI_PORT = int(os.environ.get("QUILLET_E2E_OPENAI_PORT", "18765"))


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
    """A fresh HOME, a private session bus with an unlocked gnome-keyring, and
    an X display: the run's shared one (the `display` fixture) when given,
    else an Xvfb of its own."""

    def __init__(self, root: Path, display: str | None = None):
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
        if display:
            self.env["DISPLAY"] = display
        else:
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

    def set_clipboard(self, text: str) -> None:
        # xclip stays behind to serve the selection: no pipes for it to hold.
        subprocess.run(
            ["xclip", "-selection", "clipboard", "-i"],
            input=text.encode(),
            env=self.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=True,
        )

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
        """The whole document as mousepad holds it: selected and copied with
        the keys, read from the clipboard (the selection is lost)."""
        marker = "__road_editor_text__"
        self.desktop.set_clipboard(marker)
        self.focus()
        self.desktop.key("ctrl+a", "ctrl+c")
        return wait_until(
            lambda: (t := self.desktop.clipboard()) != marker and t, 5, "the document on the clipboard"
        )

    def close(self) -> None:
        stop(self.proc)


class App:
    """The real quillet started by WebKitWebDriver (webdriver.Driver), driven
    through its window: elements are found, clicked and typed into."""

    _runs = 0

    def __init__(self, desktop: Desktop, binary: Path, extra_env: dict[str, str] | None = None):
        self.desktop = desktop
        self.binary = binary
        App._runs += 1
        self.driver = Driver({**desktop.env, **(extra_env or {})}, desktop.root / f"webdriver-{App._runs}.log")
        self.session: Session | None = None
        self.start()

    # -- life cycle

    def start(self) -> None:
        self.session = self.driver.new_session(str(self.binary))
        self.pid = find_quillet_pid(self.driver, self.binary)
        _request("POST", f"{self.session.url}/timeouts", {"script": 30000, "implicit": 0})
        # Loading ends when the home view shows the active MIAM (stores read).
        wait_until(lambda: self.exists(".home-view .miam-card__name"), 30, "the home view")

    def quit(self) -> None:
        """Ends the session (the driver closes the window) and waits for the process to end."""
        if self.session is None:
            return
        pid = self.pid
        self.session.delete()
        self.session = None
        wait_until(lambda: not pid_alive(pid), 15, "quillet to end")

    def close(self) -> None:
        try:
            self.quit()
        finally:
            self.driver.stop()

    def _s(self, method: str, path: str, body: object | None = None):
        return _request(method, f"{self.session.url}{path}", body)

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
        """Clicks the first element matching `css` whose visible text starts with `text`."""

        def pick():
            for el in self.find_all(css):
                if self._s("GET", f"/element/{el}/text").strip().startswith(text):
                    return el
            return None

        el = wait_until(pick, 10, f"{css!r} with text {text!r}")
        self._s("POST", f"/element/{el}/click", {})

    def text(self, css: str) -> str:
        return self._s("GET", f"/element/{self.find(css)}/text")

    def content(self, css: str) -> str:
        """The element's whole text, also where the view cuts it with an ellipsis
        (WebDriver's rendered text is empty for line-clamped boxes)."""
        self.find(css)
        return self.execute("return document.querySelector(arguments[0]).textContent;", css)

    def type_into(self, css: str, text: str) -> None:
        el = self.wait_for(css)
        if self.execute("return arguments[0].value !== ''", {ELEMENT: el}):
            self._s("POST", f"/element/{el}/clear", {})
        self._s("POST", f"/element/{el}/value", {"text": text})

    def execute(self, script: str, *args):
        return self.session.execute(script, *args)

    def execute_async(self, script: str, *args):
        return self.session.execute_async(script, *args)

    def screenshot(self, path: Path) -> None:
        self.session.screenshot(path)

    def navigate(self, view: str) -> None:
        """Presses the bottom navigation item of `view` (home, miams, create, settings)."""
        index = ["home", "miams", "create", "settings"].index(view)
        items = wait_until(lambda: self.find_all(".bottom-nav__item"), 10, "the bottom navigation")
        self._s("POST", f"/element/{items[index]}/click", {})


def temp_root(prefix: str) -> Path:
    return Path(tempfile.mkdtemp(prefix=prefix))


def remove_tree(path: Path) -> None:
    shutil.rmtree(path, ignore_errors=True)


@contextmanager
def openai_stand_in():
    """The loopback OpenAI that the automation build's base address names."""
    if not BINARY.exists():
        raise AssertionError(
            f"{BINARY} is missing: build quillet with -DQUILLET_AUTOMATION=ON "
            f"-DQUILLET_OPENAI_BASE_URL=http://127.0.0.1:{OPENAI_PORT} (scripts/test.sh does)"
        )
    server = FakeOpenAI(OPENAI_PORT)
    try:
        yield server
    finally:
        server.close()


@contextmanager
def private_desktop(prefix: str, display: str | None = None):
    """A Desktop in a temporary folder of its own, removed afterwards."""
    root = temp_root(prefix)
    desktop = Desktop(root, display)
    try:
        yield desktop
    finally:
        desktop.close()
        remove_tree(root)
