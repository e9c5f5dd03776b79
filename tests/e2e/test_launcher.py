"""`quillet`, the launcher, on its own: what it links, and the two calls it
hands to the running copy over a real session bus (a stand-in copy that
records them; the real host answering them is tested in test_capture.py and
test_sway.py). Needs a C compiler and GIO's headers, as the build does."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from road_env import wait_until

STANDIN = Path(__file__).with_name("standin") / "running_copy.c"


def test_the_launcher_loads_neither_gtk_nor_webkit(quillet_binary):
    linked = subprocess.run(["ldd", str(quillet_binary)], capture_output=True, text=True,
                            check=True).stdout
    assert "libgio-2.0" in linked
    for heavy in ("libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup"):
        assert heavy not in linked, linked


@pytest.fixture
def running_copy(session_env, tmp_path):
    program = tmp_path / "running_copy"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gio-2.0"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["cc", "-o", str(program), str(STANDIN), *flags], check=True)
    calls = tmp_path / "calls.txt"
    copy = subprocess.Popen([str(program), str(calls)], env=session_env, stdout=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    assert copy.stdout.readline().strip() == "ready"
    yield calls
    copy.kill()
    copy.wait()


def launch(env, *args, **extra):
    return subprocess.run([*args], env={**env, **extra}, capture_output=True, text=True,
                          timeout=30, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("given, passed_on", [
    ({"XDG_ACTIVATION_TOKEN": "jeton-wayland"}, "jeton-wayland"),
    ({"DESKTOP_STARTUP_ID": "démarrage_TIME42"}, "démarrage_TIME42"),
    ({"XDG_ACTIVATION_TOKEN": "jeton-wayland", "DESKTOP_STARTUP_ID": "x11"}, "jeton-wayland"),
    ({}, ""),  # no Wayland display here to ask: no token, still presented
])
def test_a_second_start_asks_the_copy_to_present_with_its_token(
        session_env, running_copy, quillet_binary, given, passed_on):
    env = {k: v for k, v in session_env.items() if k != "WAYLAND_DISPLAY"}
    second = launch(env, str(quillet_binary), **given)
    assert second.returncode == 0, second.stderr
    wait_until(lambda: running_copy.read_text() == f"present [{passed_on}]\n", 5, "the present call")


def test_trigger_reaches_the_copy_and_ends(session_env, running_copy, quillet_binary):
    for _ in range(2):
        sent = launch(session_env, str(quillet_binary), "--trigger")
        assert sent.returncode == 0, sent.stderr
    wait_until(lambda: running_copy.read_text() == "trigger\ntrigger\n", 5, "two trigger calls")
