"""The shortcut and the simulated keys against Wine's notepad with the
keyboard layouts whose AltGr+E is a character, and with modifiers of either
hand held. Wine takes its layout from the X keymap (setxkbmap), read when a
program starts; it gives the X server's AltGr as VK_OEM_8 and types a plain
"e" for it, so the character itself cannot be checked here (the decisions on
Windows' own AltGr events are tested in tests/windows)."""

import subprocess
import time

import pytest

from conftest import BUILD, HOST, Host, Notepad

TOOL = BUILD / "bin" / "quillet-test-tool.exe"


@pytest.fixture
def layout(x):
    def use(name):
        result = x.run("setxkbmap", name)
        assert result.returncode == 0, result.stderr
    yield use
    x.run("setxkbmap", "us")


def open_notepad(x):
    pad = Notepad(x, "Notepad")
    pad.move(50, 50)
    return pad


@pytest.mark.parametrize("name", ["fr", "de", "gb"])
def test_ctrl_alt_e_rewrites_and_altgr_e_starts_no_capture(x, layout, name):
    layout(name)
    pad = open_notepad(x)
    host = Host(x)
    try:
        host.expect("ready", timeout=60)
        pad.click()
        x.run("xdotool", "type", "--delay", "50", "abc")
        pad.click()
        x.key("ctrl+a", "ctrl+alt+e")
        assert '"text":"abc"' in host.expect("rewrite-request")
        host.expect("replaced")
        # AltGr+E as Windows delivers it: Wine turns the X server's AltGr
        # into VK_OEM_8 without the made-up left Ctrl, so it is sent here.
        pad.click()
        x.key("ctrl+a")
        sent = subprocess.run(["wine", str(TOOL), "altgr", "e"], env=x.env, capture_output=True,
                              timeout=60)
        assert sent.returncode == 0, sent.stdout
        time.sleep(1.5)
        assert host.lines.empty(), host.lines.get()
    finally:
        host.stop()
        pad.close()


def test_a_held_shortcut_types_no_e(x):
    pad = open_notepad(x)
    host = Host(x)
    try:
        host.expect("ready", timeout=60)
        pad.click()
        x.run("xdotool", "type", "--delay", "50", "abc")
        pad.click()
        x.key("ctrl+a")
        x.run("xdotool", "keydown", "ctrl", "alt", "e")
        host.expect("rewrite-request")
        # The key stays down: its repeats keep coming during and after the
        # capture.
        for _ in range(8):
            x.run("xdotool", "keydown", "e")
            time.sleep(0.1)
        host.expect("replaced")
        x.run("xdotool", "keyup", "e", "alt", "ctrl")
        time.sleep(0.5)
        assert pad.text() == "ABC"
        assert host.lines.empty()
    finally:
        x.run("xdotool", "keyup", "e", "alt", "ctrl")
        host.stop()
        pad.close()


@pytest.mark.parametrize("held", ["Control_R", "Alt_R", "Shift_R", "Super_L", "Super_R"])
def test_a_modifier_held_on_either_hand_does_not_spoil_the_copy(x, held):
    pad = open_notepad(x)
    host = Host(x)
    try:
        host.expect("ready", timeout=60)
        pad.click()
        x.run("xdotool", "type", "--delay", "50", "tenu")
        pad.click()
        x.key("ctrl+a")
        x.run("xdotool", "keydown", held)
        time.sleep(0.3)
        sent = subprocess.run(["wine", str(HOST), "--trigger"], env=x.env, capture_output=True,
                              timeout=60)
        assert sent.returncode == 0, sent.stderr
        assert '"text":"tenu"' in host.expect("rewrite-request")
        # The paste's Ctrl+V too.
        host.expect("replaced")
        x.run("xdotool", "keyup", held)
        time.sleep(0.5)
        assert pad.text() == "TENU"
    finally:
        x.run("xdotool", "keyup", held)
        host.stop()
        pad.close()
