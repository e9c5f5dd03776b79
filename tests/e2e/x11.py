"""X11 helpers for the tests: find windows, read their geometry and hints,
and close them the way a window manager does (WM_DELETE_WINDOW)."""

from __future__ import annotations

import ctypes
import ctypes.util
import re
import subprocess
import time


def _run(env: dict[str, str], *cmd: str) -> str:
    return subprocess.run(cmd, env=env, capture_output=True, text=True, check=False,
                          stdin=subprocess.DEVNULL).stdout


def find_windows(env: dict[str, str], name: str, pid: int | None = None) -> list[int]:
    """Visible top-level windows whose title is exactly `name`."""
    cmd = ["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"]
    if pid is not None:
        cmd[2:2] = ["--pid", str(pid)]
    return [int(w) for w in _run(env, *cmd).split()]


def wait_window(env: dict[str, str], name: str, timeout: float = 30, pid: int | None = None) -> int:
    """The first visible window titled `name` (of process `pid` when given)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = find_windows(env, name, pid)
        if windows:
            return windows[0]
        time.sleep(0.1)
    raise TimeoutError(f"no window titled {name!r}")


def geometry(env: dict[str, str], window: int) -> tuple[int, int]:
    """Inner size (width, height) as the X server knows it."""
    out = _run(env, "xwininfo", "-id", str(window))
    width = int(re.search(r"Width: (\d+)", out).group(1))
    height = int(re.search(r"Height: (\d+)", out).group(1))
    return width, height


def min_size_hint(env: dict[str, str], window: int) -> tuple[int, int] | None:
    """The minimum size the window declares to window managers (WM_NORMAL_HINTS)."""
    out = _run(env, "xprop", "-id", str(window), "WM_NORMAL_HINTS")
    m = re.search(r"minimum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def exists(env: dict[str, str], window: int) -> bool:
    return subprocess.run(["xwininfo", "-id", str(window)], env=env, capture_output=True,
                          stdin=subprocess.DEVNULL).returncode == 0


def title(env: dict[str, str], window: int) -> str:
    return _run(env, "xdotool", "getwindowname", str(window)).strip()


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(display: str, window: int) -> None:
    """Asks the window to close as a window manager's close button does."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    # Some servers drop a connection during set-up right after another closed.
    dpy = next((d for d in (xlib.XOpenDisplay(display.encode()) for _ in range(4)) if d), None)
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)
