"""A GNOME Wayland desktop for tests: a headless mutter with its own session
bus, Debian's portal frontend (xdg-desktop-portal) with the GNOME backend, and
a Wayland-native mousepad.

The desktop's RemoteDesktop permission dialog is answered from outside with
keys sent through mutter's own remote-desktop D-Bus API (GNOME-private,
for tests only).

Run as a program it starts the desktop and runs a command in it (for the C++
test against the real portal), or answers the pending dialog:
    gnome_env.py run <command...>       exit 77 when the desktop cannot run
    gnome_env.py answer accept|refuse   (inside the desktop's environment)

Every process is started here and ended here, by its own pid.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from road_env import stop, wait_until  # noqa: E402

MUTTER_BUS = "org.gnome.Mutter.RemoteDesktop"
GNOME_BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
PORTAL = "org.freedesktop.portal.Desktop"
LIBEXEC = Path("/usr/libexec")
SKIP = 77

KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "space": 0x20,
           "Shift_L": 0xFFE1, "Control_L": 0xFFE3, "Alt_L": 0xFFE9,
           "Home": 0xFF50, "End": 0xFF57, "Down": 0xFF54}
EXTENSION = Path(__file__).resolve().parent / "gnome_shell_extension"
EXTENSION_UUID = "quillet-test@quillet.test"


def gnome_missing() -> str | None:
    """Why the GNOME desktop cannot run here, or None."""
    for tool in ("mutter", "mousepad", "dbus-daemon"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    for program in ("xdg-desktop-portal", "xdg-desktop-portal-gnome"):
        if not (LIBEXEC / program).is_file():
            return f"{LIBEXEC / program} is not installed"
    try:
        import gi  # noqa: F401
    except ImportError:
        return "python3-gi is not installed"
    return None


class GnomeCannotRun(Exception):
    pass


def _connect(address: str):
    from gi.repository import Gio
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def _call(bus, name: str, path: str, interface: str, method: str, args=None, timeout_ms=5000):
    from gi.repository import Gio
    return bus.call_sync(name, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                         timeout_ms, None).unpack()


def has_owner(bus, name: str) -> bool:
    from gi.repository import GLib
    return _call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", GLib.Variant("(s)", (name,)))[0]


def pending_requests(bus) -> list[str]:
    """The GNOME backend's open requests (a dialog waiting for its answer)."""
    import xml.etree.ElementTree as ET
    found = []
    base = "/org/freedesktop/portal/desktop/request"
    try:
        senders = ET.fromstring(_call(bus, GNOME_BACKEND, base,
                                      "org.freedesktop.DBus.Introspectable", "Introspect")[0])
    except Exception:
        return found
    for sender in senders.findall("node"):
        path = f"{base}/{sender.get('name')}"
        tokens = ET.fromstring(_call(bus, GNOME_BACKEND, path,
                                     "org.freedesktop.DBus.Introspectable", "Introspect")[0])
        found += [f"{path}/{t.get('name')}" for t in tokens.findall("node")]
    return found


class MutterKeyboard:
    """Keys typed through mutter's remote-desktop API, on one session kept
    for its life (mutter drops the first key of a new virtual keyboard, so a
    Shift is tapped first)."""

    def __init__(self, bus):
        self.bus = bus
        [self.session] = _call(bus, MUTTER_BUS, "/org/gnome/Mutter/RemoteDesktop", MUTTER_BUS,
                               "CreateSession")
        self._session_call("Start")
        self.tap("Shift_L")
        time.sleep(0.2)

    def _session_call(self, method: str, args=None):
        return _call(self.bus, MUTTER_BUS, self.session, "org.gnome.Mutter.RemoteDesktop.Session",
                     method, args)

    def key(self, name: str, down: bool) -> None:
        from gi.repository import GLib
        sym = KEYSYMS.get(name, ord(name) if len(name) == 1 else None)
        self._session_call("NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, down)))
        time.sleep(0.04)

    def tap(self, *chord: str) -> None:
        """Presses the keys in order and releases them in reverse."""
        for name in chord:
            self.key(name, True)
        for name in reversed(chord):
            self.key(name, False)
        time.sleep(0.1)

    def close(self) -> None:
        try:
            self._session_call("Stop")
        except Exception:
            pass


def answer_dialog(bus, accept: bool, timeout: float = 20) -> None:
    """Waits for the portal's pending dialog, then answers it with keys:
    accepting turns on "Allow remote interaction" (Share stays insensitive
    until then) and presses Share by its mnemonic; refusing presses Escape."""
    wait_until(lambda: pending_requests(bus), timeout, "the portal's dialog")
    time.sleep(0.8)  # the window maps and takes the focus after the request exists
    keyboard = MutterKeyboard(bus)
    try:
        if accept:
            keyboard.tap("Tab")
            keyboard.tap("space")
            keyboard.tap("Alt_L", "s")
        else:
            keyboard.tap("Escape")
    finally:
        keyboard.close()


class GnomeDesktop:
    """mutter (headless, virtual monitor), a session bus and the portals, in
    a private folder. `env` is the environment of its clients."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="quillet-gnome-"))
        self.procs: list[subprocess.Popen] = []
        self.bus = None
        home, runtime = self.root / "home", self.root / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_TYPE": "wayland",
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        try:
            self._start_bus()
            self._start_mutter()
            self._start_portals()
        except Exception:
            self.close()
            raise

    def _popen(self, args: list[str], log: str | None = None, **kw) -> subprocess.Popen:
        out = open(self.root / log, "wb") if log else subprocess.DEVNULL
        proc = subprocess.Popen(args, env=kw.pop("env", self.env), stdin=subprocess.DEVNULL,
                                stdout=kw.pop("stdout", out), stderr=subprocess.STDOUT, **kw)
        if log:
            out.close()
        self.procs.append(proc)
        return proc

    def _log(self, name: str) -> str:
        path = self.root / name
        return path.read_text(errors="replace")[-2000:] if path.exists() else ""

    def _start_bus(self) -> None:
        bus = self._popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise GnomeCannotRun("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = _connect(address)

    def _wait_name(self, name: str, proc: subprocess.Popen, log: str) -> None:
        def up():
            if proc.poll() is not None:
                raise GnomeCannotRun(f"{proc.args[0]} ended: {self._log(log)}")
            return has_owner(self.bus, name)
        try:
            wait_until(up, 30, name)
        except AssertionError as error:
            raise GnomeCannotRun(f"{error}: {self._log(log)}") from None

    def _start_mutter(self) -> None:
        mutter = self._popen(["mutter", "--headless", "--wayland", "--no-x11",
                              "--wayland-display", "wayland-quillet",
                              "--virtual-monitor", "1024x700"], log="mutter.log")
        self._wait_name(MUTTER_BUS, mutter, "mutter.log")
        socket = Path(self.env["XDG_RUNTIME_DIR"]) / "wayland-quillet"
        wait_until(socket.exists, 10, "mutter's Wayland socket")
        self.env["WAYLAND_DISPLAY"] = "wayland-quillet"

    def _start_portals(self) -> None:
        backend = self._popen([str(LIBEXEC / "xdg-desktop-portal-gnome")], log="backend.log")
        self._wait_name(GNOME_BACKEND, backend, "backend.log")
        frontend = self._popen([str(LIBEXEC / "xdg-desktop-portal")], log="portal.log")
        self._wait_name(PORTAL, frontend, "portal.log")

    def pending_requests(self) -> list[str]:
        return pending_requests(self.bus)

    def portal_version(self, interface: str) -> int:
        """The frontend's `version` of one portal interface; 0 when absent."""
        from gi.repository import GLib
        try:
            return _call(self.bus, PORTAL, "/org/freedesktop/portal/desktop",
                         "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (f"org.freedesktop.portal.{interface}",
                                               "version")))[0]
        except GLib.Error:
            return 0

    def close(self) -> None:
        for proc in reversed(self.procs):
            stop(proc)
        if os.environ.get("QUILLET_E2E_KEEP_GNOME"):
            print(f"kept {self.root}", file=sys.stderr)
            return
        shutil.rmtree(self.root, ignore_errors=True)


class NativeEditor:
    """A Wayland-native mousepad editing one file; it takes the focus when
    its window maps."""

    def __init__(self, desktop: GnomeDesktop, name: str, content: str):
        self.desktop = desktop
        self.path = desktop.root / name
        self.path.write_text(content, encoding="utf-8")
        self.proc = desktop._popen(["mousepad", "--disable-server", str(self.path)],
                                   log=f"{name}.log", env={**desktop.env, "GDK_BACKEND": "wayland"})
        # No window list without GNOME Shell to wait on: a pause for the
        # window to map (the dialog that follows takes a few seconds more).
        time.sleep(3)
        if self.proc.poll() is not None:
            raise GnomeCannotRun(f"mousepad ended: {desktop._log(name + '.log')}")


def gnome_shell_missing() -> str | None:
    """Why GNOME Shell with its settings daemon cannot run here, or None."""
    if why := gnome_missing():
        return why
    for tool in ("gnome-shell", "gsettings"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    for program in ("gsd-media-keys", "dconf-service"):
        if not (LIBEXEC / program).is_file():
            return f"{LIBEXEC / program} is not installed"
    return None


class GnomeShellDesktop(GnomeDesktop):
    """GNOME Shell 43 as a user runs it, headless: the shell on a virtual
    monitor, its own session bus and a stand-in system bus, dconf (shared
    settings), the settings daemon's media-keys plugin that runs custom
    keybindings, and a test-only extension (tests/e2e/gnome_shell_extension)
    that leaves the overview, focuses windows, takes screenshots and counts
    remote-access sessions."""

    def __init__(self):  # noqa: D107 -- replaces the mutter-only start
        self.root = Path(tempfile.mkdtemp(prefix="quillet-gnome-shell-"))
        self.procs = []
        self.bus = None
        home, runtime = self.root / "home", self.root / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_SESSION_DESKTOP": "gnome",
            "GSETTINGS_BACKEND": "dconf",
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        try:
            extensions = home / ".local/share/gnome-shell/extensions"
            shutil.copytree(EXTENSION, extensions / EXTENSION_UUID)
            self._start_system_bus()
            self._start_bus()
            self.gsettings("set", "org.gnome.shell", "enabled-extensions", f"['{EXTENSION_UUID}']")
            self.gsettings("set", "org.gnome.shell", "welcome-dialog-last-shown-version", "'999'")
            self._start_shell()
            self._start_media_keys()
            self._start_portals()
        except Exception:
            self.close()
            raise

    def _start_system_bus(self) -> None:
        # The shell aborts without a system bus; login1 and the others being
        # absent from this one is harmless.
        bus = self._popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise GnomeCannotRun("the stand-in system bus did not start")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address

    def gsettings(self, *args: str) -> str:
        done = subprocess.run(["gsettings", *args], env=self.env, capture_output=True,
                              text=True, timeout=20)
        if done.returncode != 0:
            raise GnomeCannotRun(f"gsettings {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout.strip()

    def _start_shell(self) -> None:
        shell = self._popen(["gnome-shell", "--headless", "--wayland", "--no-x11",
                             "--wayland-display", "wayland-quillet",
                             "--virtual-monitor", "1280x800"], log="shell.log")
        self._wait_name("org.gnome.Shell", shell, "shell.log")
        self._wait_name(MUTTER_BUS, shell, "shell.log")
        socket = Path(self.env["XDG_RUNTIME_DIR"]) / "wayland-quillet"
        wait_until(socket.exists, 10, "the shell's Wayland socket")
        self.env["WAYLAND_DISPLAY"] = "wayland-quillet"
        try:
            wait_until(lambda: self._test_shell("FocusedPid") is not None, 20,
                       "the test extension")
        except AssertionError as error:
            raise GnomeCannotRun(f"{error}: {self._log('shell.log')}") from None
        self._test_shell("HideOverview")

    def _start_media_keys(self) -> None:
        self.media_keys = self._popen([str(LIBEXEC / "gsd-media-keys")], log="media-keys.log")
        self._wait_name("org.gnome.SettingsDaemon.MediaKeys", self.media_keys, "media-keys.log")

    def _test_shell(self, method: str, args=None):
        from gi.repository import GLib
        try:
            return _call(self.bus, "org.gnome.Shell", "/org/quillet/TestShell",
                         "org.quillet.TestShell", method, args, timeout_ms=10000)
        except GLib.Error:
            return None

    def focus(self, pid: int) -> None:
        from gi.repository import GLib
        wait_until(lambda: self._test_shell("Focus", GLib.Variant("(u)", (pid,))) == (True,),
                   10, f"a window of pid {pid}")
        wait_until(lambda: self._test_shell("FocusedPid") == (pid,), 5, f"pid {pid} focused")

    def screenshot(self, path: Path) -> None:
        from gi.repository import GLib
        _call(self.bus, "org.gnome.Shell", "/org/quillet/TestShell", "org.quillet.TestShell",
              "Screenshot", GLib.Variant("(s)", (str(path),)), timeout_ms=10000)

    def remote_access_sessions(self) -> int:
        return self._test_shell("RemoteAccessActive")[0]


def _main(argv: list[str]) -> int:
    if len(argv) >= 2 and argv[0] == "answer":
        answer_dialog(_connect(os.environ["DBUS_SESSION_BUS_ADDRESS"]), argv[1] == "accept")
        return 0
    if len(argv) >= 2 and argv[0] == "run":
        if why := gnome_missing():
            print(f"skipped: {why}", file=sys.stderr)
            return SKIP
        try:
            desktop = GnomeDesktop()
        except GnomeCannotRun as error:
            print(f"skipped: the GNOME desktop cannot run here: {error}", file=sys.stderr)
            return SKIP
        try:
            # A headless seat has no keyboard: one kept for the run stands in
            # for the user's, or each new virtual keyboard appears on the seat
            # only at its first key and mousepad binds it too late, losing keys.
            keyboard = MutterKeyboard(desktop.bus)
            editor = NativeEditor(desktop, "document.txt", "fin\n")
            env = {**os.environ, **desktop.env, "QUILLET_GNOME_DOCUMENT": str(editor.path),
                   "QUILLET_GNOME_ANSWER": f"{sys.executable} {Path(__file__).resolve()} answer"}
            code = subprocess.run(argv[1:], env=env).returncode
            keyboard.close()
            return code
        finally:
            desktop.close()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
