"""A KDE Plasma Wayland desktop for tests: a headless KWin (its global-shortcut
daemon, org.kde.kglobalaccel, runs inside it), its own session bus, Debian's
portal frontend with the KDE backend only, and a Wayland-native mousepad
(KWin, unlike sway, runs as root: the test talks to the session bus itself).

The user's keyboard is stood in for by a RemoteDesktop session of the test's
own: its keys go through KWin's input, so KWin's shortcuts see them as they
see the user's.

Run as a program it starts the desktop and runs a command in it (for the C++
tests against the real KWin):
    kde_env.py run <command...>       exit 77 when the desktop cannot run
    kde_env.py activate <pid>         (inside it) gives that window the focus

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

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
KDE_BACKEND = "org.freedesktop.impl.portal.desktop.kde"
KGLOBALACCEL = "org.kde.kglobalaccel"
KWIN_BINARY = Path("/usr/bin/kwin_wayland")
KDE_PORTAL = Path("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde")
FRONTEND = Path("/usr/libexec/xdg-desktop-portal")
SKIP = 77

KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "space": 0x20, "Home": 0xFF50,
           "End": 0xFF57, "Down": 0xFF54, "Shift_L": 0xFFE1, "Control_L": 0xFFE3,
           "Alt_L": 0xFFE9}


def kde_missing() -> str | None:
    """Why the KDE desktop cannot run here, or None."""
    for tool in ("mousepad", "dbus-daemon", "kbuildsycoca5", "wl-paste", "wl-copy"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    for program in (KWIN_BINARY, KDE_PORTAL, FRONTEND):
        if not program.is_file():
            return f"{program} is not installed"
    if not Path("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so").exists():
        return "qtwayland5 is not installed"
    try:
        import gi  # noqa: F401
    except ImportError:
        return "python3-gi is not installed"
    return None


class KdeCannotRun(Exception):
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


def portal_request(bus, method: str, build_args, timeout: float = 10):
    """Calls a portal method that answers through a Request, and waits for
    the Response: (code, results)."""
    from gi.repository import GLib
    token = f"t{time.monotonic_ns()}"
    sender = bus.get_unique_name()[1:].replace(".", "_")
    path = f"{PORTAL_PATH}/request/{sender}/{token}"
    answer = {}
    sid = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                               0, lambda *a: answer.setdefault("r", a[5].unpack()))
    try:
        _call(bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, method, build_args(token))
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while "r" not in answer and time.monotonic() < deadline:
            if not context.iteration(False):
                time.sleep(0.01)
    finally:
        bus.signal_unsubscribe(sid)
    if "r" not in answer:
        raise AssertionError(f"{method}: no answer from the portal")
    return answer["r"]


def run_kwin_script(bus, folder: Path, name: str, text: str) -> None:
    """Runs a KWin script (a test tool: KWin's scripting over D-Bus)."""
    from gi.repository import GLib
    script = folder / f"{name}.js"
    script.write_text(text)
    scripting = ("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting")
    _call(bus, *scripting, "unloadScript", GLib.Variant("(s)", (name,)))
    [number] = _call(bus, *scripting, "loadScript", GLib.Variant("(ss)", (str(script), name)))
    # Plasma 5 exports the script at /<number>, Plasma 6 under /Scripting.
    _call(bus, "org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run")


def activation_script(pid: int) -> str:
    """A KWin script giving the window of `pid` the focus, as a click would."""
    return ("var all = workspace.windowList ? workspace.windowList()\n"
            "                               : workspace.clientList();\n"
            "for (var i = 0; i < all.length; ++i) {\n"
            f"  if (all[i].pid == {pid}) {{\n"
            "    if (workspace.activeWindow !== undefined) workspace.activeWindow = all[i];\n"
            "    else workspace.activeClient = all[i];\n"
            "  }\n"
            "}\n")


class PortalKeyboard:
    """Keys typed through a RemoteDesktop portal session of the test's own,
    standing in for the user's keyboard (KWin takes them as its own input)."""

    def __init__(self, address: str):
        from gi.repository import GLib
        self.bus = _connect(address)
        code, results = portal_request(self.bus, "CreateSession", lambda t: GLib.Variant(
            "(a{sv})", ({"handle_token": GLib.Variant("s", t),
                         "session_handle_token": GLib.Variant("s", t)},)))
        if code != 0:
            raise KdeCannotRun(f"the RemoteDesktop portal refused a session ({code})")
        self.session = results["session_handle"]
        portal_request(self.bus, "SelectDevices", lambda t: GLib.Variant(
            "(oa{sv})", (self.session, {"handle_token": GLib.Variant("s", t),
                                        "types": GLib.Variant("u", 1)})))
        code, _ = portal_request(self.bus, "Start", lambda t: GLib.Variant(
            "(osa{sv})", (self.session, "", {"handle_token": GLib.Variant("s", t)})))
        if code != 0:
            raise KdeCannotRun(f"the RemoteDesktop portal did not start ({code})")

    def key(self, name: str, down: bool) -> None:
        from gi.repository import GLib
        sym = KEYSYMS.get(name, ord(name) if len(name) == 1 else None)
        _call(self.bus, PORTAL, PORTAL_PATH, REMOTE_DESKTOP, "NotifyKeyboardKeysym",
              GLib.Variant("(oa{sv}iu)", (self.session, {}, sym, 1 if down else 0)))
        time.sleep(0.03)

    def tap(self, *chord: str, hold: float = 0.0) -> None:
        """Presses the keys in order and releases them in reverse."""
        for name in chord:
            self.key(name, True)
        time.sleep(hold)
        for name in reversed(chord):
            self.key(name, False)
        time.sleep(0.1)

    def close(self) -> None:
        try:
            _call(self.bus, PORTAL, self.session, "org.freedesktop.portal.Session", "Close")
        except Exception:
            pass


class KdeDesktop:
    """KWin (headless, virtual output), a session bus and the KDE portals, in
    a private folder owned by the test user. `env` is the environment of its
    clients."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="quillet-kde-"))
        self.procs: list[subprocess.Popen] = []
        self.bus = None
        self.keyboard: PortalKeyboard | None = None
        home, runtime = self.root / "home", self.root / "run"
        self.share = self.root / "share"
        for path in (home, runtime, self.share / "applications", self.root / "portals",
                     self.root / "bin"):
            path.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        # The 1.16 frontend takes any installed backend for an interface its
        # desktop's lacks: this folder offers KDE's alone.
        shutil.copy(Path("/usr/share/xdg-desktop-portal/portals/kde.portal"),
                    self.root / "portals")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_DATA_DIRS": f"{self.share}:/usr/local/share:/usr/share",
            "XDG_CURRENT_DESKTOP": "KDE",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_DESKTOP_PORTAL_DIR": str(self.root / "portals"),
            "KDE_FULL_SESSION": "true",
            "KDE_SESSION_VERSION": "5",
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        try:
            self._start_bus()
            self._start_kwin()
            self._start_portals()
            self._watch_focus()
            self.keyboard = PortalKeyboard(self.env["DBUS_SESSION_BUS_ADDRESS"])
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

    def log(self, name: str) -> str:
        path = self.root / name
        return path.read_text(errors="replace")[-3000:] if path.exists() else ""

    def _start_bus(self) -> None:
        bus = self._popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise KdeCannotRun("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = _connect(address)

    def _wait_name(self, name: str, proc: subprocess.Popen, log: str) -> None:
        def up():
            if proc.poll() is not None:
                raise KdeCannotRun(f"{proc.args[0]} ended: {self.log(log)}")
            return has_owner(self.bus, name)
        try:
            wait_until(up, 30, name)
        except AssertionError as error:
            raise KdeCannotRun(f"{error}: {self.log(log)}") from None

    def _start_kwin(self) -> None:
        # The installed binary carries a file capability that this sandbox
        # refuses at exec: a plain copy, under the name its platform expects.
        kwin = self.root / "bin" / "kwin_wayland"
        shutil.copyfile(KWIN_BINARY, kwin)
        kwin.chmod(0o755)
        # Screenshots for the tests (fake input keeps its check).
        env = {**self.env, "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"}
        proc = self._popen([str(kwin), "--virtual", "--no-lockscreen", "--width", "1280",
                            "--height", "800", "--socket", "wayland-quillet"], log="kwin.log", env=env)
        self._wait_name(KGLOBALACCEL, proc, "kwin.log")
        socket = Path(self.env["XDG_RUNTIME_DIR"]) / "wayland-quillet"
        wait_until(socket.exists, 10, "KWin's Wayland socket")
        self.env["WAYLAND_DISPLAY"] = "wayland-quillet"

    def _start_portals(self) -> None:
        backend = self._popen([str(KDE_PORTAL)], log="portal-kde.log",
                              env={**self.env, "QT_QPA_PLATFORM": "wayland"})
        self._wait_name(KDE_BACKEND, backend, "portal-kde.log")
        frontend = self._popen([str(FRONTEND)], log="portal.log")
        self._wait_name(PORTAL, frontend, "portal.log")

    def install_desktop_file(self, name: str, text: str) -> None:
        """Installs a desktop file as a package would, and rebuilds KDE's
        service cache (where KWin looks up what a program may use)."""
        path = self.share / "applications" / name
        path.write_text(text)
        path.chmod(0o644)
        subprocess.run(["kbuildsycoca5", "--noincremental"], env=self.env, check=True,
                       capture_output=True, timeout=60)

    def run(self, *args: str, check: bool = True, **kw) -> subprocess.CompletedProcess:
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=kw.pop("timeout", 20),
                              **kw)

    def keys(self, *chord: str) -> None:
        self.keyboard.tap(*chord)

    def set_clipboard(self, text: str) -> None:
        # wl-copy forks and stays to serve the selection (it leaves with KWin).
        subprocess.run(["wl-copy", "--", text], env=self.env, check=True, timeout=20,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        wait_until(lambda: self.clipboard() == text, 5, "wl-copy to own the clipboard")

    def clipboard(self) -> str | None:
        out = self.run("wl-paste", "--no-newline", check=False)
        return out.stdout if out.returncode == 0 else None

    def _run_script(self, name: str, text: str) -> None:
        run_kwin_script(self.bus, self.root, name, text)

    def _watch_focus(self) -> None:
        """A KWin script that tells this process the pid of each window that
        takes the focus."""
        from gi.repository import Gio
        xml = ("<node><interface name='org.quillet.Test.Focus'><method name='Activated'>"
               "<arg type='i' direction='in'/></method></interface></node>")
        self.focused = 0

        def on_call(_connection, _sender, _path, _interface, _method, params, invocation):
            self.focused = params.unpack()[0]
            invocation.return_value(None)

        self.bus.register_object("/org/quillet/Test/Focus",
                                 Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0], on_call,
                                 None, None)
        self._run_script("quillet-test-focus", (
            "(workspace.windowActivated || workspace.clientActivated).connect(function (w) {\n"
            f"  callDBus('{self.bus.get_unique_name()}', '/org/quillet/Test/Focus',\n"
            "           'org.quillet.Test.Focus', 'Activated', w ? w.pid : 0);\n"
            "});\n"))

    def focused_pid(self) -> int:
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return self.focused

    def activate(self, pid: int, timeout: float = 20) -> None:
        """Gives the window of `pid` the focus, as a click would (KWin keeps a
        new window from taking the focus while the user types elsewhere), and
        waits until KWin says it has it (the window may still be mapping)."""
        def focused():
            if self.focused_pid() == pid:
                return True
            self._run_script("quillet-test-activate", activation_script(pid))
            time.sleep(0.2)
            return self.focused_pid() == pid
        wait_until(focused, timeout, f"the window of pid {pid} to have the focus", interval=0.1)

    def screenshot(self, path: Path) -> None:
        """The whole screen as KWin draws it (its ScreenShot2 interface writes
        raw pixels into a pipe), saved as a PNG."""
        from gi.repository import Gio, GLib
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        fds.append(write_end)
        os.close(write_end)
        reply, _ = self.bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, 0)), GLib.VariantType("(a{sv})"),
            Gio.DBusCallFlags.NONE, 10000, fds, None)
        fds = None
        [info] = reply.unpack()
        with os.fdopen(read_end, "rb") as pipe:
            raw = pipe.read()
        width, height, stride = info["width"], info["height"], info["stride"]
        rows = b"".join(raw[y * stride:y * stride + width * 4] for y in range(height))
        # QImage's 32-bit formats are BGRA in memory on little-endian machines.
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-",
                        "-alpha", "off", str(path)], input=rows, check=True, timeout=30)

    def close(self) -> None:
        if self.keyboard is not None:
            self.keyboard.close()
        for proc in reversed(self.procs):
            stop(proc)
        shutil.rmtree(self.root, ignore_errors=True)


class KdeEditor:
    """A Wayland-native mousepad editing one file, given the focus once its
    window maps."""

    def __init__(self, desktop: KdeDesktop, name: str, content: str):
        self.desktop = desktop
        self.path = desktop.root / name
        self.path.write_text(content, encoding="utf-8")
        self.proc = desktop._popen(["mousepad", "--disable-server", str(self.path)],
                                   log=f"{name}.log", env={**desktop.env, "GDK_BACKEND": "wayland"})
        if self.proc.poll() is not None:
            raise KdeCannotRun(f"mousepad ended: {desktop.log(name + '.log')}")
        self.focus()
        time.sleep(0.3)  # mousepad binds the keyboard just after it has the focus

    def focus(self) -> None:
        self.desktop.activate(self.proc.pid)

    def select_line(self, number: int) -> None:
        """Selects line `number` (1-based) without its line break."""
        self.focus()
        keys = self.desktop.keys
        keys("Control_L", "Home")
        for _ in range(number - 1):
            keys("Down")
        keys("Home")
        keys("Shift_L", "End")

    def text(self) -> str:
        """The document as mousepad holds it (saved with Ctrl+S, then read)."""
        before = self.path.stat().st_mtime_ns
        self.focus()
        self.desktop.keys("Control_L", "s")
        try:
            wait_until(lambda: self.path.stat().st_mtime_ns != before, 5, "mousepad to save")
        except AssertionError:
            pass  # nothing changed: mousepad does not write an unmodified file
        time.sleep(0.1)
        return self.path.read_text(encoding="utf-8")

    def close(self) -> None:
        stop(self.proc)


def _main(argv: list[str]) -> int:
    if len(argv) == 2 and argv[0] == "activate":
        folder = Path(os.environ["QUILLET_KDE_ROOT"])
        run_kwin_script(_connect(os.environ["DBUS_SESSION_BUS_ADDRESS"]), folder,
                        f"quillet-test-activate-{argv[1]}", activation_script(int(argv[1])))
        return 0
    if len(argv) >= 2 and argv[0] == "run":
        if why := kde_missing():
            print(f"skipped: {why}", file=sys.stderr)
            return SKIP
        try:
            desktop = KdeDesktop()
        except KdeCannotRun as error:
            print(f"skipped: the KDE desktop cannot run here: {error}", file=sys.stderr)
            return SKIP
        try:
            editor = KdeEditor(desktop, "document.txt", "fin\n")
            env = {**os.environ, **desktop.env, "QUILLET_KDE_DOCUMENT": str(editor.path),
                   "QUILLET_KDE_ROOT": str(desktop.root),
                   "QUILLET_KDE_ACTIVATE": f"{sys.executable} {Path(__file__).resolve()} activate"}
            return subprocess.run(argv[1:], env=env).returncode
        finally:
            desktop.close()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
