"""The user's clipboard comes back only once the window pasted into has the
rewrite: the real quillet under Xvfb, a real clipboard manager (parcellite)
that fetches every new owner at once, editors that read the paste late, and
mousepad."""

from __future__ import annotations

import json
import shutil
import subprocess
from pathlib import Path

import pytest

from capture_env import Editor, Events, clipboard, press, run, set_clipboard, wait_until

HERE = Path(__file__).resolve().parent
MANAGER = "parcellite"
SECRET = "mot de passe 7$!"


class LatePaster:
    """late_paster.py: a GTK window that reads the clipboard `delay_ms` after Ctrl+V."""

    def __init__(self, env: dict[str, str], delay_ms: int, content: str):
        self.env = env
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "late_paster.py"), str(delay_ms), content], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.window = wait_until(self._find_window, 30, "the late paster's window", 0.1)

    def _find_window(self) -> str | None:
        out = run(self.env, "xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                  check=False).stdout.split()
        return out[0] if out else None

    def focus(self) -> None:
        run(self.env, "xdotool", "windowfocus", "--sync", self.window)

    def select_all(self) -> None:
        self.focus()
        press(self.env, "ctrl+a")

    def pasted(self) -> str:
        return json.loads(self.proc.stdout.readline())

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait(5)


@pytest.fixture
def manager(session_env):
    if not shutil.which(MANAGER):
        pytest.skip(f"{MANAGER} is not installed (scripts/apt-packages.txt)")
    proc = subprocess.Popen([MANAGER, "-n"], env=session_env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    history = Path(session_env["HOME"]) / ".local/share/parcellite/history"
    # Up once it has taken a copy into its history.
    set_clipboard(session_env, "éveil du gestionnaire")
    wait_until(lambda: history.exists() and "éveil du gestionnaire".encode() in history.read_bytes(),
               10, "the clipboard manager's first fetch")
    yield history
    proc.terminate()
    proc.wait(5)


def rewrite_in(quillet, session_env, events, count, select, rewrite: str) -> None:
    set_clipboard(session_env, SECRET)
    select()
    press(session_env, "ctrl+alt+e")
    event = events.next(count)[-1]
    assert event["name"] == "rewrite-request", event
    assert quillet.invoke("replace_selection", {"text": rewrite}) == {"ok": None}


@pytest.mark.parametrize("delay_ms", [300, 1200])
def test_a_late_reader_gets_the_rewrite_never_the_users_clipboard(
        quillet, session_env, manager, editor_late, delay_ms):
    events = Events(quillet)
    late = editor_late(delay_ms, "texte à réécrire")
    rewrite_in(quillet, session_env, events, 1, late.select_all, "texte réécrit")
    assert late.pasted() == "texte réécrit"
    # The manager did fetch our rewrite at once, yet the user's clipboard
    # waited for the target.
    assert "texte réécrit".encode() in manager.read_bytes()
    wait_until(lambda: clipboard(session_env) == SECRET, 5, "the user's clipboard back")


def test_mousepad_with_a_manager_gets_each_rewrite(quillet, session_env, manager, tmp_path):
    events = Events(quillet)
    doc = Editor(session_env, tmp_path / "doc.txt", "un\ndeux\n")
    try:
        for n, line in enumerate(("un", "deux"), start=1):
            rewrite_in(quillet, session_env, events, n, lambda: doc.select_line(n),
                       f"{line} réécrit")
            wait_until(lambda: clipboard(session_env) == SECRET, 5, "the user's clipboard back")
        assert doc.text() == "un réécrit\ndeux réécrit\n"
    finally:
        doc.close()


@pytest.fixture
def editor_late(session_env):
    made: list[LatePaster] = []

    def open_late(delay_ms: int, content: str) -> LatePaster:
        made.append(LatePaster(session_env, delay_ms, content))
        return made[-1]

    yield open_late
    for p in made:
        p.close()
