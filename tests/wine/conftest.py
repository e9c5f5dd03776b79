"""The Windows host under Wine, driven through Wine's own notepad on a private
Xvfb. Skips when the Windows build (scripts/build-windows.sh) is absent."""

import os
import queue
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUILLET_WINDOWS_BUILD_DIR", ROOT / "build-windows"))
HOST = BUILD / "bin" / "quillet-headless-test.exe"
SHOTS = Path(os.environ.get("QUILLET_WINE_ARTIFACTS", ROOT / "build-windows" / "wine-artifacts"))


def _wine_env(display):
    env = dict(os.environ)
    env.update(
        DISPLAY=display,
        WINEPREFIX=os.environ.get("QUILLET_WINE_PREFIX", str(BUILD / "wine-prefix")),
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
    )
    return env


@pytest.fixture(scope="session")
def display():
    if not (BUILD / "bin").is_dir():
        pytest.skip(f"no Windows build at {BUILD} (scripts/build-windows.sh makes it)")
    for tool in ("wine", "Xvfb", "xdotool", "xclip"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing")
    number = 90 + os.getpid() % 100
    server = subprocess.Popen(
        ["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    name = f":{number}"
    deadline = time.monotonic() + 10
    while subprocess.run(["xdpyinfo", "-display", name], capture_output=True).returncode != 0:
        assert time.monotonic() < deadline, "Xvfb did not start"
        time.sleep(0.1)
    env = _wine_env(name)
    # Make the prefix once (ctest usually has).
    subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=120)
    yield name
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    server.terminate()
    server.wait()


class X:
    def __init__(self, display):
        self.display = display
        self.env = _wine_env(display)

    def run(self, *args, input=None):
        return subprocess.run(list(args), env=self.env, input=input, capture_output=True,
                              timeout=20)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "60", *keys)
        time.sleep(0.3)

    def set_clipboard(self, text):
        # xclip keeps serving the selection in the background.
        subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], env=self.env,
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).communicate(text.encode(), timeout=20)
        time.sleep(0.3)

    def clipboard(self):
        return self.run("xclip", "-o", "-selection", "clipboard").stdout.decode()


class Notepad:
    """One Wine notepad window, focused by a click (there is no window manager)."""

    def __init__(self, x, title_hint):
        self.x = x
        before = set(self._windows())
        self.process = subprocess.Popen(["wine", "notepad"], env=x.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            new = [w for w in self._windows() if w not in before]
            if new:
                self.window = new[0]
                break
            assert time.monotonic() < deadline, "notepad did not show"
            time.sleep(0.3)
        time.sleep(1.0)

    def _windows(self):
        out = self.x.run("xdotool", "search", "--onlyvisible", "--name", "Notepad").stdout
        return out.decode().split()

    def move(self, left, top):
        self.x.run("xdotool", "windowmove", self.window, str(left), str(top))
        time.sleep(0.3)

    def click(self):
        geometry = self.x.run("xdotool", "getwindowgeometry", "--shell", self.window).stdout
        values = dict(line.split("=", 1) for line in geometry.decode().split() if "=" in line)
        cx = int(values["X"]) + int(values["WIDTH"]) // 2
        cy = int(values["Y"]) + int(values["HEIGHT"]) // 2
        self.x.run("xdotool", "mousemove", str(cx), str(cy), "click", "1")
        time.sleep(0.4)

    def text(self):
        """The whole text, copied through the clipboard ("" when empty: an empty
        selection copies nothing)."""
        sentinel = "(rien de copié)"
        self.x.set_clipboard(sentinel)
        self.click()
        self.x.key("ctrl+a", "ctrl+c")
        text = self.x.clipboard()
        return "" if text == sentinel else text

    def close(self):
        self.process.kill()
        self.process.wait()


class Host:
    """quillet-headless-test.exe, with its output lines in a queue."""

    def __init__(self, x, *args):
        self.lines = queue.Queue()
        self.process = subprocess.Popen(["wine", str(HOST), *args], env=x.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def expect(self, prefix, timeout=20):
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            seen.append(line)
            if line.startswith(prefix):
                return line
        raise AssertionError(f"no line starting with {prefix!r}; saw {seen}")

    def stop(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def x(display):
    return X(display)


def message_box(x, timeout=60, title="quillet"):
    """The visible window titled `title` (by default a message box of quillet:
    the programs run here have no other window of that name)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = x.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()
        if found:
            time.sleep(1.0)  # drawn
            return found[0].decode()
        time.sleep(0.3)
    raise AssertionError(f"no window titled {title}")


def photograph_box(x, window, name, title="quillet"):
    """Saves the box's picture in SHOTS (looked at by a person) and checks it
    is a drawn box titled quillet; gives its geometry."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    shot = SHOTS / f"{name}.png"
    x.run("import", "-window", window, str(shot))
    assert shot.stat().st_size > 0
    # Wine's message box does not copy its text (Ctrl+C): the picture is
    # looked at and checked for drawn text.
    assert x.run("xdotool", "getwindowname", window).stdout.decode().strip() == title.strip()
    geometry = x.run("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    assert int(values["WIDTH"]) > 200 and int(values["HEIGHT"]) > 80
    colours = x.run("convert", str(shot), "-format", "%k", "info:").stdout.decode()
    assert int(colours) > 20, "the box looks empty"
    return {key: int(value) for key, value in values.items() if value.lstrip("-").isdigit()}


def close_box(x, geometry):
    """Focus by a click (no window manager), then OK with the keyboard."""
    x.run("xdotool", "mousemove", str(geometry["X"] + geometry["WIDTH"] // 2),
          str(geometry["Y"] + 20), "click", "1")
    x.key("Return")
