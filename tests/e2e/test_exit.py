"""Closing and starting while something quillet waits on never answers: a
Secret Service that swallows every call, an earlier copy that hangs."""

from __future__ import annotations

import queue
import subprocess
import threading
import time
from pathlib import Path

import x11
from capture_env import wait_until
from conftest import pid_alive

HERE = Path(__file__).parent


class _Helper:
    """A python3-gi stand-in on the test's bus; its stdout lines come through `lines`."""

    def __init__(self, script: str, env: dict[str, str], *args: str):
        self.process = subprocess.Popen(["/usr/bin/python3", str(HERE / script), *args], env=env,
                                        stdout=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
        self.lines: queue.Queue[str] = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.lines.get(timeout=30) == "ready"

    def _read(self) -> None:
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


def _start(binary: Path, env: dict[str, str]) -> subprocess.Popen:
    return subprocess.Popen([str(binary)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def _end(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.kill()
    process.wait()


def _owns_the_name(env: dict[str, str], pid: int) -> bool:
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "string:com.brindle.quillet"], env=env, capture_output=True, text=True,
                         timeout=10)
    return out.returncode == 0 and out.stdout.split()[-1] == str(pid)


def test_closing_while_the_keyring_never_answers_ends_at_once_and_frees_the_session(
        session_env, quillet_binary):
    # The launcher becomes the host: the calls come from quillet-host.
    keyring = _Helper("silent_secret_service.py", session_env, "quillet-host")
    first = _start(quillet_binary, session_env)
    second = None
    try:
        # The page asks for the key as it starts: that call is now stuck.
        assert keyring.lines.get(timeout=60).split()[0] == str(first.pid)
        window = x11.wait_window(session_env, "quillet", pid=first.pid)
        closed = time.monotonic()
        x11.close_window(session_env["DISPLAY"], window)
        wait_until(lambda: not pid_alive(first.pid), timeout=30, what="the first copy's end",
                   interval=0.05)
        took = time.monotonic() - closed
        assert took < 2, f"the process outlived its window by {took:.1f} s"
        assert first.wait(timeout=5) == 0, first.stderr.read()

        # The next start is the session's copy, though the keyring still hangs.
        second = _start(quillet_binary, session_env)
        wait_until(lambda: _owns_the_name(session_env, second.pid) or second.poll() is not None,
                   timeout=30, what="the next copy owning the session's name")
        assert second.poll() is None, second.stderr.read()
        assert x11.wait_window(session_env, "quillet", pid=second.pid)
    finally:
        _end(first)
        if second is not None:
            _end(second)
        keyring.stop()


def test_a_start_that_meets_a_hung_copy_gives_up_after_ten_seconds(session_env, quillet_binary):
    hung = _Helper("leaving_copy.py", session_env, "--hung")
    try:
        started = time.monotonic()
        result = subprocess.run([str(quillet_binary)], env=session_env, capture_output=True,
                                text=True, timeout=60, stdin=subprocess.DEVNULL)
        took = time.monotonic() - started
        assert result.returncode == 1, result.stderr
        assert "quillet ne répond pas : la copie déjà lancée ne rend pas la main" in result.stderr
        assert 9.5 < took < 12.5, f"gave up after {took:.1f} s"
    finally:
        hung.stop()
