"""Select, press Ctrl+Alt+E, capture and paste back: the real quillet under
Xvfb, a real mousepad receiving the keys, the real X clipboard."""

from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

import pytest

from capture_env import Editor, Events, clipboard, owner, press, set_clipboard, wait_until

MARKER = "__QUILLET_NO_SELECTION__"


@pytest.fixture
def editor(quillet, session_env, tmp_path):
    made: list[Editor] = []

    def open_editor(content: str) -> Editor:
        e = Editor(session_env, tmp_path / f"doc{len(made)}.txt", content)
        made.append(e)
        return e

    yield open_editor
    for e in made:
        e.close()


def test_selected_text_reaches_the_page_trimmed(quillet, session_env, editor, artifacts):
    events = Events(quillet)
    doc = editor("  déjà vu, le monde \t\nseconde ligne\n")
    doc.select_line(1)
    before = time.time() * 1000
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["name"] == "rewrite-request"
    assert event["keys"] == ["text", "startedAtMs"]
    assert event["payload"].get("text") == "déjà vu, le monde", event
    assert before - 1000 <= event["payload"]["startedAtMs"] <= event["at"]
    # The copied selection stays on the clipboard, untrimmed.
    assert clipboard(session_env) == "  déjà vu, le monde \t"
    time.sleep(0.3)
    assert len(events.all()) == 1
    quillet.screenshot(artifacts / "capture-request.png")


def test_nothing_selected_gives_the_error_and_puts_the_clipboard_back(quillet, session_env, editor):
    events = Events(quillet)
    doc = editor("rien de sélectionné ici\n")
    doc.keys("ctrl+End")
    set_clipboard(session_env, "ce que j'avais copié")
    doc.focus()
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["name"] == "rewrite-capture-error"
    assert event["keys"] == ["message", "code", "startedAtMs"]
    assert event["payload"]["message"] == "Aucun texte sélectionné."
    assert event["payload"]["code"] == "no_selection"
    # The deadline is 500 ms after the copy request: the answer cannot come sooner.
    assert event["at"] - event["payload"]["startedAtMs"] >= 500
    assert clipboard(session_env) == "ce que j'avais copié"
    assert doc.text() == "rien de sélectionné ici\n"


def test_nothing_selected_and_no_text_before_leaves_the_clipboard_empty(quillet, session_env, editor):
    events = Events(quillet)
    doc = editor("rien\n")
    doc.keys("ctrl+End")
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["payload"]["message"] == "Aucun texte sélectionné."
    # The marker never stays: an empty clipboard stays empty.
    assert owner(session_env) == "0"


@pytest.mark.parametrize("replacement", [
    "remplacé",
    "première ligne\nseconde ligne\n\ttroisième",
    "Ça, c'est « déjà » vu — 🦊 ∑ 日本語",
    "",
])
def test_replace_selection_pastes_over_the_selection(quillet, session_env, editor, replacement):
    events = Events(quillet)
    doc = editor("avant MOT après\n")
    doc.keys("ctrl+Home", *(["Right"] * 6), *(["shift+Right"] * 3))
    set_clipboard(session_env, "copié avant")
    doc.focus()
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["payload"].get("text") == "MOT", event
    assert quillet.invoke("replace_selection", {"text": replacement}) == {"ok": None}
    if replacement:
        assert doc.text() == f"avant {replacement} après\n"
    # GTK editors drop an empty paste: the selection stays as it was.
    # The user's clipboard is back once the editor has fetched the paste.
    wait_until(lambda: clipboard(session_env) == "copié avant", 3, "the user's clipboard")


def test_an_image_on_the_clipboard_survives_a_rewrite(quillet, session_env, editor, tmp_path):
    png = tmp_path / "pixel.png"
    subprocess.run(["convert", "-size", "2x2", "xc:#e0604a", str(png)], check=True)
    events = Events(quillet)
    doc = editor("une IMAGE copiée\n")
    doc.keys("ctrl+Home", *(["Right"] * 4), *(["shift+Right"] * 5))
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", str(png)],
                   env=session_env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: image_on_clipboard(session_env) == png.read_bytes(), 5, "xclip's image")
    doc.focus()
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["payload"].get("text") == "IMAGE", event
    assert quillet.invoke("replace_selection", {"text": "photo"}) == {"ok": None}
    assert doc.text() == "une photo copiée\n"
    wait_until(lambda: image_on_clipboard(session_env) == png.read_bytes(), 3, "the image back")


def image_on_clipboard(env: dict[str, str]) -> bytes:
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], env=env,
                          capture_output=True, timeout=10).stdout


def test_no_paste_once_the_focus_moved_to_another_window(quillet, session_env, editor):
    events = Events(quillet)
    first = editor("première FENÊTRE\n")
    first.keys("ctrl+Home", *(["Right"] * 9), *(["shift+Right"] * 7))
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["payload"].get("text") == "FENÊTRE", event
    # While the model thinks, the user goes to another application's window.
    other = subprocess.Popen(["xmessage", "-geometry", "+0+500", "une autre fenêtre"],
                             env=session_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "xmessage"], env=session_env,
            capture_output=True, text=True).stdout.split(), 10, "the other window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=session_env, check=True)
        answer = quillet.invoke("replace_selection", {"text": "réécrit"})
        assert other.poll() is None, "no key reached the other window"
    finally:
        other.kill()
    assert answer == {"error": "Le texte réécrit est dans le presse-papiers : la fenêtre a changé."}
    assert first.text() == "première FENÊTRE\n"
    assert clipboard(session_env) == "réécrit"


def test_keys_held_during_the_capture_still_reach_the_editor(quillet, session_env, editor):
    events = Events(quillet)
    doc = editor("garde les touches\n")
    doc.select_line(1)
    # Ctrl, Alt and E stay down for the whole capture and well past the
    # keyboard's auto-repeat delay.
    subprocess.run(["xdotool", "keydown", "ctrl+alt+e"], env=session_env, check=True)
    try:
        [event] = events.next()
        assert event["payload"].get("text") == "garde les touches", event
        time.sleep(1.5)
    finally:
        subprocess.run(["xdotool", "keyup", "e", "keyup", "alt", "keyup", "ctrl"], env=session_env,
                       check=True)
    time.sleep(0.3)
    # One capture for the whole hold, and nothing typed into the document.
    assert len(events.all()) == 1
    assert doc.text() == "garde les touches\n"


def test_two_presses_give_two_captures_in_order(quillet, session_env, editor):
    events = Events(quillet)
    doc = editor("un\ndeux\n")
    doc.select_line(1)
    press(session_env, "ctrl+alt+e")
    events.next(1)
    doc.select_line(2)
    press(session_env, "ctrl+alt+e")
    first, second = events.next(2)
    assert [first["payload"].get("text"), second["payload"].get("text")] == ["un", "deux"], (first, second)
    assert first["payload"]["startedAtMs"] <= second["payload"]["startedAtMs"]


@pytest.mark.parametrize("stored, captured", [
    (True, "première\nseconde\ntroisième"),
    ("true", None),
    (1, None),
])
def test_select_all_before_rewrite(quillet, session_env, editor, stored, captured):
    assert quillet.invoke("store.set", {"path": "settings-store.json", "key": "selectAllBeforeRewrite",
                                        "value": stored}) == {"ok": None}
    events = Events(quillet)
    doc = editor("\npremière\nseconde\ntroisième\n\n")
    doc.keys("ctrl+Home", "Down", "Right")  # the caret inside, nothing selected
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    if captured is None:
        assert event["payload"]["message"] == "Aucun texte sélectionné."
    else:
        assert event["payload"].get("text") == captured, event


def _quillet_windows(env, pid: int) -> list[str]:
    out = subprocess.run(["xdotool", "search", "--pid", str(pid)], env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL)
    return out.stdout.split()


def test_a_second_quillet_brings_the_first_window_forward_and_ends(
        quillet, session_env, editor, quillet_binary):
    doc = editor("toujours là\n")
    doc.select_line(1)
    second = subprocess.run([str(quillet_binary)], env=session_env, capture_output=True, text=True,
                            timeout=60, stdin=subprocess.DEVNULL)
    assert second.returncode == 0, second.stderr
    # It built nothing: no window, no grab, no start-up line of its own.
    assert "session X11" not in second.stderr
    focused = subprocess.run(["xdotool", "getwindowfocus"], env=session_env, capture_output=True,
                             text=True).stdout.strip()
    assert focused in _quillet_windows(session_env, quillet.pid)
    # The first copy still holds the shortcut.
    events = Events(quillet)
    doc.select_line(1)
    press(session_env, "ctrl+alt+e")
    [event] = events.next()
    assert event["payload"] == {"text": "toujours là", "startedAtMs": event["payload"]["startedAtMs"]}


def _name_owner_pid(env) -> int | None:
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "string:com.brindle.quillet"], env=env, capture_output=True, text=True,
                         timeout=10)
    words = out.stdout.split()
    return int(words[-1]) if out.returncode == 0 and words else None


def test_a_start_while_the_earlier_copy_is_leaving_takes_its_place(session_env, quillet_binary):
    leaving = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("leaving_copy.py"))],
                               env=session_env, stdout=subprocess.PIPE, text=True,
                               stdin=subprocess.DEVNULL)
    try:
        assert leaving.stdout.readline().strip() == "ready"
        started = subprocess.Popen([str(quillet_binary)], env=session_env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            # The earlier copy ended without answering: the new one must not
            # end too, believing it handed over, but take the name.
            assert leaving.wait(timeout=30) == 0
            assert wait_until(lambda: _name_owner_pid(session_env) == started.pid
                              or started.poll() is not None, timeout=60,
                              what="the new copy owning the name, or ending")
            assert started.poll() is None, started.stderr.read()
            assert _name_owner_pid(session_env) == started.pid
        finally:
            started.terminate()
            try:
                started.wait(timeout=15)
            except subprocess.TimeoutExpired:
                started.kill()
                started.wait()
    finally:
        leaving.kill()
        leaving.wait()


def test_trigger_captures_in_the_running_copy_as_the_shortcut_would(
        quillet, session_env, editor, quillet_binary):
    events = Events(quillet)
    doc = editor("  par la commande \nautre\n")
    doc.select_line(1)
    before = time.time() * 1000
    trigger = subprocess.run([str(quillet_binary), "--trigger"], env=session_env,
                             capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert trigger.returncode == 0, trigger.stderr
    [event] = events.next()
    assert event["name"] == "rewrite-request"
    assert event["payload"]["text"] == "par la commande"
    assert event["payload"]["startedAtMs"] >= before - 1000
    assert len(_quillet_windows(session_env, quillet.pid)) >= 1


@pytest.mark.parametrize("args, status, says", [
    (["--trigger"], 1, "quillet n'est pas lancé dans cette session"),
    (["--déclencher"], 2, "usage : quillet [--trigger]"),
    (["--trigger", "encore"], 2, "usage : quillet [--trigger]"),
])
def test_command_lines_that_start_nothing(session_env, quillet_binary, args, status, says):
    result = subprocess.run([str(quillet_binary), *args], env=session_env, capture_output=True,
                            text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert result.returncode == status, result.stderr
    assert says in result.stderr
    # No copy took the session's name on the way.
    owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:com.brindle.quillet"], env=session_env, capture_output=True,
                           text=True, timeout=10)
    assert "boolean false" in owner.stdout, owner


def test_shifted_and_super_variants_do_not_trigger(quillet, session_env, editor):
    events = Events(quillet)
    doc = editor("texte\n")
    doc.select_line(1)
    press(session_env, "ctrl+alt+shift+e")
    press(session_env, "super+ctrl+alt+e")
    time.sleep(1)
    assert events.all() == []
    press(session_env, "Num_Lock", "ctrl+alt+e", "Num_Lock")
    [event] = events.next()
    assert event["payload"].get("text") == "texte", event
