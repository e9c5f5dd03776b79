"""One rewrite after another in Wine's notepad, with the real Win32 services."""

import subprocess
import time

import pytest

from conftest import HOST, Host, Notepad


@pytest.fixture
def notepad(x):
    pad = Notepad(x, "Notepad")
    pad.move(50, 50)
    yield pad
    pad.close()


def type_through_clipboard(x, pad, text):
    # xdotool type drops non-ASCII characters into Wine: paste them instead.
    x.set_clipboard(text)
    pad.click()
    x.key("ctrl+v")


def test_the_selection_is_replaced_and_a_second_copy_leaves_the_first_working(x, notepad):
    host = Host(x)
    try:
        host.expect("ready", timeout=60)
        type_through_clipboard(x, notepad, "bonjour l’été à Noël")
        x.set_clipboard("ce que l’utilisateur avait copié")
        notepad.click()
        x.key("ctrl+a", "ctrl+alt+e")
        request = host.expect("rewrite-request")
        assert '"text":"bonjour l’été à Noël"' in request
        host.expect("replaced")
        time.sleep(0.5)
        # The user's clipboard came back after the paste.
        assert x.clipboard() == "ce que l’utilisateur avait copié"
        assert notepad.text() == "BONJOUR L’ÉTÉ À NOËL"

        second = Host(x)
        assert second.expect("already-running", timeout=60)
        assert second.process.wait(timeout=30) == 0

        notepad.click()
        x.key("ctrl+a", "ctrl+alt+e")
        host.expect("rewrite-request")
        host.expect("replaced")
        time.sleep(0.5)
        assert notepad.text() == "BONJOUR L’ÉTÉ À NOËL"
    finally:
        host.stop()


def test_nothing_selected_gives_the_clipboard_back(x, notepad):
    host = Host(x)
    try:
        host.expect("ready", timeout=60)
        notepad.click()
        x.run("xdotool", "type", "--delay", "50", "abc")
        x.key("End")
        x.set_clipboard("avant")
        notepad.click()
        x.key("End", "ctrl+alt+e")
        error = host.expect("rewrite-capture-error")
        assert "Aucun texte sélectionné." in error
        time.sleep(0.5)
        assert x.clipboard() == "avant"
    finally:
        host.stop()


def test_no_paste_once_the_focus_moved(x, notepad):
    other = Notepad(x, "Notepad")
    other.move(700, 300)
    host = Host(x, "--answer-delay-ms", "3000")
    try:
        host.expect("ready", timeout=60)
        notepad.click()
        x.run("xdotool", "type", "--delay", "50", "garde moi")
        notepad.click()
        x.key("ctrl+a", "ctrl+alt+e")
        host.expect("rewrite-request")
        other.click()
        error = host.expect("replace-error")
        assert "GARDE" not in error
        time.sleep(0.5)
        assert other.text() == ""
        assert notepad.text() == "garde moi"
    finally:
        host.stop()
        other.close()


def test_quillet_trigger_asks_the_running_copy_to_capture(x, notepad):
    def trigger():
        return subprocess.run(["wine", str(HOST), "--trigger"], env=x.env, capture_output=True,
                              timeout=60)

    alone = trigger()
    assert alone.returncode == 1
    assert "quillet --trigger : quillet n'est pas lancé dans cette session" in \
        alone.stderr.decode("utf-8", "replace")

    host = Host(x)
    try:
        host.expect("ready", timeout=60)
        notepad.click()
        x.run("xdotool", "type", "--delay", "50", "sans raccourci")
        notepad.click()
        x.key("ctrl+a")
        sent = trigger()
        assert sent.returncode == 0, sent.stderr
        assert '"text":"sans raccourci"' in host.expect("rewrite-request")
        host.expect("replaced")
        time.sleep(0.5)
        assert notepad.text() == "SANS RACCOURCI"
    finally:
        host.stop()
