"""A real Wayland desktop for end-to-end runs: a headless sway with its own
session bus, a Wayland-native mousepad, wl-clipboard and wtype, all run as an
unprivileged test user (sway refuses to run as root).

Every process is started here and ended here, by its own pid.
"""

from __future__ import annotations

import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from road_env import stop, wait_until

TEST_USER = "quillet-e2e"


def _user_kw() -> dict:
    """Arguments that start a process as the test user (created here, once,
    when we are root); nothing when we are not root."""
    if os.geteuid() != 0:
        return {}
    try:
        pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        TEST_USER], check=True, capture_output=True)
    # No supplementary groups: sway refuses a process that could regain root.
    return {"user": TEST_USER, "group": pwd.getpwnam(TEST_USER).pw_gid, "extra_groups": []}


def sway_missing() -> str | None:
    """Why sway and its helpers cannot run here, or None."""
    for tool in ("sway", "swaymsg", "wtype", "wl-copy", "wl-paste", "grim", "mousepad"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


class SwayDesktop:
    """sway (headless, pixman) with a session bus, in a private folder owned
    by the test user. `env` is the environment of its clients."""

    def __init__(self):
        self.as_user = _user_kw()
        self.root = Path(tempfile.mkdtemp(prefix="quillet-sway-"))
        self.procs: list[subprocess.Popen] = []
        home, runtime = self.root / "home", self.root / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        if self.as_user:
            uid = pwd.getpwnam(TEST_USER).pw_uid
            gid = self.as_user["group"]
            for path in (self.root, home, runtime):
                os.chown(path, uid, gid)
        self.root.chmod(0o711)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        try:
            self._start_bus()
            self._start_keyring()
            self._start_sway()
        except Exception:
            self.close()
            raise

    def _popen(self, args: list[str], env: dict[str, str] | None = None, **kw) -> subprocess.Popen:
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=env or self.env, **self.as_user, **kw)
        self.procs.append(proc)
        return proc

    def _start_bus(self) -> None:
        bus = self._popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self) -> None:
        # It forks and stays on the bus, and leaves with it; the unlock
        # password (empty) comes as a line on standard input.
        out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                             input="\n", capture_output=True, text=True, env=self.env, timeout=20,
                             check=True, **self.as_user)
        for line in out.stdout.splitlines():
            name, _, value = line.partition("=")
            if name == "GNOME_KEYRING_CONTROL":
                self.env[name] = value

    def _start_sway(self) -> None:
        config = self.root / "sway.conf"
        config.write_text("output * resolution 1280x800 position 0,0\n"
                          "default_border normal\n"
                          "focus_on_window_activation focus\n")
        config.chmod(0o644)
        self.log = self.root / "sway.log"
        env = {**self.env, "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman"}
        with open(self.log, "wb") as log:
            self.sway = self._popen(["sway", "-c", str(config)], env=env, stdout=log,
                                    stderr=subprocess.STDOUT)
        runtime = self.env["XDG_RUNTIME_DIR"]

        def sockets():
            if self.sway.poll() is not None:
                raise SwayCannotRun(self.log.read_text(errors="replace")[-2000:])
            ipc = glob.glob(f"{runtime}/sway-ipc.*.{self.sway.pid}.sock")
            wayland = sorted(glob.glob(f"{runtime}/wayland-*[0-9]"))
            return (ipc[0], Path(wayland[0]).name) if ipc and wayland else None

        try:
            ipc, display = wait_until(sockets, 20, "sway's sockets")
        except AssertionError as error:
            raise SwayCannotRun(str(error)) from None
        self.env["SWAYSOCK"] = ipc
        self.env["WAYLAND_DISPLAY"] = display

    # --- clients ---

    def run(self, *args: str, check: bool = True, **kw) -> subprocess.CompletedProcess:
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=kw.pop("timeout", 20),
                              **self.as_user, **kw)

    def swaymsg(self, *args: str):
        return json.loads(self.run("swaymsg", "-r", *args).stdout or "null")

    def windows(self) -> list[dict]:
        """Every window of the tree (containers with a pid)."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.swaymsg("-t", "get_tree"))
        return found

    def focused_pid(self) -> int | None:
        return next((w["pid"] for w in self.windows() if w.get("focused")), None)

    def focus(self, pid: int) -> None:
        self.swaymsg(f"[pid={pid}] focus")
        wait_until(lambda: self.focused_pid() == pid, 5, f"window of pid {pid} focused")

    def keys(self, *args: str) -> None:
        """wtype arguments: `-M ctrl`, `-k Home`, `-m ctrl`, text...

        wtype's keymap holds only the keys it types, in order, and GTK 3 never
        matches a shortcut on a keymap's highest key code: a last, unused key
        (only released) keeps the real ones below it."""
        self.run("wtype", *args, "-p", "XF86Launch9")
        time.sleep(0.15)

    def set_clipboard(self, text: str) -> None:
        # wl-copy forks and stays to serve the selection (it leaves with sway):
        # no pipes for it to hold.
        subprocess.run(["wl-copy", "--", text], env=self.env, check=True, timeout=20,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, **self.as_user)
        wait_until(lambda: self.clipboard() == text, 5, "wl-copy to own the clipboard")

    def set_clipboard_file(self, path: Path, mime: str) -> None:
        subprocess.run(["wl-copy", "--type", mime], env=self.env, check=True, timeout=20,
                       stdin=path.open("rb"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, **self.as_user)

    def clipboard_bytes(self, mime: str) -> bytes:
        return subprocess.run(["wl-paste", "--no-newline", "--type", mime], env=self.env,
                              capture_output=True, timeout=20, stdin=subprocess.DEVNULL,
                              **self.as_user).stdout

    def clipboard(self) -> str | None:
        out = self.run("wl-paste", "--no-newline", check=False)
        return out.stdout if out.returncode == 0 else None

    def clipboard_types(self) -> list[str]:
        out = self.run("wl-paste", "--list-types", check=False)
        return out.stdout.split() if out.returncode == 0 else []

    def screenshot(self, path: Path) -> None:
        shot = self.root / "shot.png"
        self.run("grim", str(shot))
        shutil.copyfile(shot, path)

    def make_user_dir(self, name: str) -> Path:
        path = self.root / name
        path.mkdir()
        if self.as_user:
            os.chown(path, pwd.getpwnam(TEST_USER).pw_uid, self.as_user["group"])
        return path

    def close(self) -> None:
        for proc in reversed(self.procs):
            stop(proc)
        shutil.rmtree(self.root, ignore_errors=True)


class SwayCannotRun(Exception):
    pass


class WaylandEditor:
    """A Wayland-native mousepad editing one file in the desktop's folder."""

    def __init__(self, desktop: SwayDesktop, path: Path, content: str):
        self.desktop = desktop
        self.path = path
        path.write_text(content, encoding="utf-8")
        if desktop.as_user:
            os.chown(path, pwd.getpwnam(TEST_USER).pw_uid, desktop.as_user["group"])
        self.proc = desktop._popen(["mousepad", "--disable-server", str(path)],
                                   env={**desktop.env, "GDK_BACKEND": "wayland"})
        wait_until(lambda: any(w["pid"] == self.proc.pid for w in desktop.windows()), 30,
                   "the mousepad window")
        self.focus()

    def focus(self) -> None:
        self.desktop.focus(self.proc.pid)
        time.sleep(0.1)

    def select_line(self, number: int) -> None:
        """Selects line `number` (1-based) without its line break."""
        self.focus()
        self.desktop.keys("-M", "ctrl", "-k", "Home", "-m", "ctrl")
        for _ in range(number - 1):
            self.desktop.keys("-k", "Down")
        self.desktop.keys("-k", "Home", "-M", "shift", "-k", "End", "-m", "shift")

    def text(self) -> str:
        """The document as mousepad holds it (saved with Ctrl+S, then read)."""
        before = self.path.stat().st_mtime_ns
        self.focus()
        self.desktop.keys("-M", "ctrl", "s", "-m", "ctrl")
        try:
            wait_until(lambda: self.path.stat().st_mtime_ns != before, 5, "mousepad to save")
        except AssertionError:
            pass  # nothing changed: mousepad does not write an unmodified file
        time.sleep(0.1)
        return self.path.read_text(encoding="utf-8")
