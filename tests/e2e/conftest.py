"""Fixtures for end-to-end tests of the real quillet executable.

Each test gets: its own home and XDG folders, its own D-Bus session bus, the
shared Xvfb display of the run, and (through the `quillet` fixture) one
quillet process started by WebKitWebDriver. See README.md in this folder."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from webdriver import Driver, Session

ROOT = Path(__file__).resolve().parents[2]


def _default_binary() -> Path:
    return Path(os.environ.get("QUILLET_E2E_BINARY", ROOT / "build-automation" / "src" / "main" / "quillet"))


@pytest.fixture(scope="session")
def quillet_binary() -> Path:
    binary = _default_binary()
    if not binary.is_file():
        pytest.fail(f"no automation build at {binary}: run scripts/test.sh, or build with "
                    "-DQUILLET_AUTOMATION=ON and set QUILLET_E2E_BINARY")
    return binary


@pytest.fixture(scope="session")
def artifacts() -> Path:
    """Where screenshots and logs go (QUILLET_E2E_ARTIFACTS, default /tmp/quillet-e2e)."""
    path = Path(os.environ.get("QUILLET_E2E_ARTIFACTS", "/tmp/quillet-e2e"))
    path.mkdir(parents=True, exist_ok=True)
    return path


def _free_display() -> int:
    for n in range(90, 400):
        if not Path(f"/tmp/.X{n}-lock").exists() and not Path(f"/tmp/.X11-unix/X{n}").exists():
            return n
    raise RuntimeError("no free X display number")


@pytest.fixture(scope="session")
def display() -> str:
    """A private Xvfb for the whole run, on a display number of its own."""
    n = _free_display()
    proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while not Path(f"/tmp/.X11-unix/X{n}").exists():
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("Xvfb did not start")
        time.sleep(0.05)
    yield f":{n}"
    proc.terminate()
    proc.wait(10)


@pytest.fixture
def session_env(display: str, tmp_path: Path) -> dict[str, str]:
    """The environment of one test: private home, XDG folders and session bus."""
    home = tmp_path / "home"
    runtime = tmp_path / "runtime"
    for d in (home, runtime):
        d.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DBUS_", "XDG_", "GNOME_KEYRING", "WEBKIT_", "OPENAI_"))}
    env.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), DISPLAY=display,
               XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
               XDG_CONFIG_HOME=str(home / ".config"), NO_AT_BRIDGE="1", GTK_A11Y="none",
               LANG=env.get("LANG", "C.UTF-8"))
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    yield env
    bus.terminate()
    bus.wait(10)


@pytest.fixture
def keyring(session_env: dict[str, str]) -> dict[str, str]:
    """An unlocked gnome-keyring (secrets only) on the test's bus; adds its
    variables to session_env and returns it."""
    out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], env=session_env,
                         input="\n", capture_output=True, text=True, timeout=30, check=True).stdout
    for line in out.splitlines():
        name, _, value = line.partition("=")
        if name and value:
            session_env[name] = value
    yield session_env
    # The daemon leaves with the test's session bus; its pid, when printed, ends it sooner.
    if session_env.get("GNOME_KEYRING_PID", "").isdigit():
        try:
            os.kill(int(session_env["GNOME_KEYRING_PID"]), signal.SIGTERM)
        except ProcessLookupError:
            pass


@pytest.fixture
def quillet_env(request) -> dict[str, str]:
    """Extra environment for quillet; set it per test with
    @pytest.mark.parametrize("quillet_env", [{"NAME": "value"}], indirect=True)."""
    return dict(getattr(request, "param", {}))


@pytest.fixture
def driver(session_env: dict[str, str], quillet_env: dict[str, str], tmp_path: Path) -> Driver:
    """WebKitWebDriver started in the test's environment (quillet inherits it)."""
    d = Driver({**session_env, **quillet_env}, tmp_path / "webdriver.log")
    yield d
    d.stop()


def _children(pid: int) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry.name))
    return found


def find_quillet_pid(driver: Driver, binary: Path) -> int:
    # The launcher becomes the host beside it in the same process.
    wanted = {binary.resolve(), binary.with_name("quillet-host").resolve()}
    for pid in _children(driver.process.pid):
        try:
            if Path(f"/proc/{pid}/exe").resolve() in wanted:
                return pid
        except OSError:
            continue
    raise RuntimeError("quillet is not running under the driver")


def pid_alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def wait_name_released(env: dict[str, str], timeout: float = 15) -> None:
    """A new copy started while the bus still lists the old one as the
    session's quillet would only hand over to it and end."""
    deadline = time.monotonic() + timeout
    while True:
        owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:com.brindle.quillet"], env=env, capture_output=True,
                               text=True, timeout=10)
        if "boolean false" in owner.stdout or time.monotonic() >= deadline:
            return
        time.sleep(0.05)


def end_process(pid: int, grace: float = 15) -> None:
    """Waits `grace` seconds for a quillet to end by itself, then asks and
    finally forces it: a copy still alive keeps the session's single-instance
    name, and the next start would only hand over to it."""
    for sig, wait in ((None, grace), (signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        if sig is not None and pid_alive(pid):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
        deadline = time.monotonic() + wait
        while pid_alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
    assert not pid_alive(pid), f"quillet {pid} outlived SIGKILL"


@pytest.fixture
def quillet(driver: Driver, quillet_binary: Path) -> Session:
    """A quillet process started by the driver, with its page loaded and its
    bridge in place. `session.pid` is the process id."""
    wait_name_released(driver.env)
    session = driver.new_session(str(quillet_binary))
    session.pid = find_quillet_pid(driver, quillet_binary)
    session.wait_for("return typeof window.__QUILLET__ === 'object' && document.readyState === 'complete';")
    yield session
    session.delete()
    end_process(session.pid, grace=0)
