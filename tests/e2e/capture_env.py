"""Helpers for the capture tests: a real mousepad editing one file, the X
clipboard through xclip, shortcut presses through xdotool (XTest, as a
keyboard would), and a recorder of the host's capture events in the page."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path

EVENTS = ("rewrite-request", "rewrite-capture-error")

_RECORDER = """
    if (!window.__captureEvents) {
        window.__captureEvents = [];
        for (const name of arguments[0]) {
            window.__QUILLET__.listen(name, (payload) => window.__captureEvents.push(
                { name, keys: Object.keys(payload), payload, at: Date.now() }));
        }
    }
    return true;
"""


def run(env: dict[str, str], *args: str, check: bool = True, **kw) -> subprocess.CompletedProcess:
    return subprocess.run(list(args), env=env, check=check, capture_output=True, text=True,
                          stdin=kw.pop("stdin", subprocess.DEVNULL), **kw)


def wait_until(check, timeout: float, what: str, interval: float = 0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def clipboard(env: dict[str, str]) -> str:
    return run(env, "xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING", check=False,
               timeout=10).stdout


def owner(env: dict[str, str]) -> str:
    """The window id that owns CLIPBOARD, as text (changes when someone takes it)."""
    import ctypes
    import ctypes.util

    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    # Some servers drop a connection during set-up right after another closed.
    dpy = next((d for d in (xlib.XOpenDisplay(env["DISPLAY"].encode()) for _ in range(4)) if d), None)
    try:
        return str(xlib.XGetSelectionOwner(dpy, xlib.XInternAtom(dpy, b"CLIPBOARD", 0)))
    finally:
        xlib.XCloseDisplay(dpy)


def set_clipboard(env: dict[str, str], text: str) -> None:
    """Puts `text` on the clipboard with xclip as its owner; returns once xclip owns it."""
    before = owner(env)
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"], env=env,
                   input=text.encode(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: owner(env) != before, 5, "xclip to own the clipboard")


def press(env: dict[str, str], *keys: str) -> None:
    run(env, "xdotool", "key", *keys)


class Editor:
    """mousepad editing one file, placed beside quillet's window."""

    def __init__(self, env: dict[str, str], path: Path, content: str):
        self.env = env
        self.path = path
        path.write_text(content, encoding="utf-8")
        self.proc = subprocess.Popen(["mousepad", "--disable-server", str(path)], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window = wait_until(self._find_window, 30, "the mousepad window", 0.1)
        run(env, "xdotool", "windowmove", "--sync", self.window, "460", "0", check=False)
        self.focus()

    def _find_window(self) -> str | None:
        out = run(self.env, "xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                  "--class", "mousepad", check=False).stdout.split()
        return out[0] if out else None

    def focus(self) -> None:
        run(self.env, "xdotool", "windowfocus", "--sync", self.window)
        time.sleep(0.1)

    def keys(self, *keys: str) -> None:
        self.focus()
        press(self.env, *keys)

    def select_line(self, number: int) -> None:
        """Selects line `number` (1-based) without its line break."""
        self.keys("ctrl+Home", *(["Down"] * (number - 1)), "Home", "shift+End")

    def modified(self) -> bool:
        """Whether the document differs from its file (mousepad's title starts with '*')."""
        return run(self.env, "xdotool", "getwindowname", self.window).stdout.startswith("*")

    def text(self) -> str:
        """The document as mousepad holds it (saved with Ctrl+S when modified, then read)."""
        if not self.modified():
            return self.path.read_text(encoding="utf-8")
        before = self.path.stat().st_mtime_ns
        self.keys("ctrl+s")
        wait_until(lambda: self.path.stat().st_mtime_ns != before, 10, "mousepad to save")
        time.sleep(0.1)
        return self.path.read_text(encoding="utf-8")

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Events:
    """The capture events the page receives, with the page's arrival time (ms)."""

    def __init__(self, session):
        self.session = session
        session.execute(_RECORDER, list(EVENTS))

    def all(self) -> list[dict]:
        return self.session.execute("return window.__captureEvents.slice();")

    def next(self, count: int = 1, timeout: float = 10) -> list[dict]:
        """Waits until `count` events have arrived in all; returns them all."""
        return wait_until(lambda: (lambda e: e if len(e) >= count else None)(self.all()), timeout,
                          f"{count} capture event(s)")
