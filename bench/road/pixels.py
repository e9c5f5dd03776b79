"""Key presses and screen reads straight on the X server (Xlib and XTest via
ctypes), for timing what the user sees from outside every process: the time
from a key press to the first change of a screen area."""

from __future__ import annotations

import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """One connection to `display`: presses keys, reads a rectangle of the root window."""

    def __init__(self, display: str):
        self._d = _x11.XOpenDisplay(display.encode())
        if not self._d:
            raise RuntimeError(f"cannot open {display}")
        self._root = _x11.XDefaultRootWindow(self._d)

    def close(self) -> None:
        if self._d:
            _x11.XCloseDisplay(self._d)
            self._d = None

    def _code(self, name: str) -> int:
        code = _x11.XKeysymToKeycode(self._d, _x11.XStringToKeysym(name.encode()))
        if not code:
            raise RuntimeError(f"no key code for {name}")
        return code

    def chord(self, *names: str) -> float:
        """Presses the keys in order and releases them in reverse; returns the
        monotonic time at which the last key went down (flushed to the server)."""
        codes = [self._code(n) for n in names]
        for code in codes[:-1]:
            _xtst.XTestFakeKeyEvent(self._d, code, 1, 0)
        _x11.XSync(self._d, 0)
        _xtst.XTestFakeKeyEvent(self._d, codes[-1], 1, 0)
        _x11.XFlush(self._d)
        pressed = time.monotonic()
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self._d, code, 0, 0)
        _x11.XSync(self._d, 0)
        return pressed

    def grab(self, x: int, y: int, width: int, height: int) -> bytes:
        image = _x11.XGetImage(self._d, self._root, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            info = _XImage.from_address(image)
            return ctypes.string_at(info.data, info.bytes_per_line * info.height)
        finally:
            _x11.XDestroyImage(image)

    def wait_change(self, area: tuple[int, int, int, int], before: bytes, timeout: float) -> float | None:
        """The monotonic time at which `area` first differs from `before`; None on timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = time.monotonic()
            if self.grab(*area) != before:
                # The change happened between the previous look and this one.
                return now
            time.sleep(0.001)
        return None
