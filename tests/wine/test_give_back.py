"""The user's clipboard comes back only after the window pasted into has the
rewrite: a clipboard manager that reads every new clipboard at once does not
count as the paste, and an editor that pastes late still gets the rewrite."""

import json
import queue
import subprocess
import threading
import time

import pytest

from conftest import BUILD, Host

TOOL = BUILD / "bin" / "quillet-test-tool.exe"
SECRET = "mot de passe : hunter2"


class Tool:
    """quillet-test-tool.exe in one of its long-running modes, its JSON lines in a queue."""

    def __init__(self, x, *args):
        self.lines = queue.Queue()
        self.seen = []
        self.process = subprocess.Popen(["wine", str(TOOL), *args], env=x.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").strip()
            if line.startswith("{"):
                self.lines.put(json.loads(line))

    def expect(self, test, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            if test(line):
                return line
        raise AssertionError(f"no such line; saw {self.seen}")

    def stop(self):
        self.process.kill()
        self.process.wait()


def editor_window(x):
    out = x.run("xdotool", "search", "--onlyvisible", "--name", "quillet slow editor").stdout
    ids = out.decode().split()
    return ids[0] if ids else None


def click(x, window):
    geometry = x.run("xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in geometry.decode().split() if "=" in line)
    cx = int(values["X"]) + int(values["WIDTH"]) // 2
    cy = int(values["Y"]) + int(values["HEIGHT"]) // 2
    x.run("xdotool", "mousemove", str(cx), str(cy), "click", "1")
    time.sleep(0.4)


@pytest.mark.parametrize("with_manager", [True, False], ids=["clipboard-manager", "alone"])
def test_a_late_paste_gets_the_rewrite(x, with_manager):
    manager = Tool(x, "clipboard-manager") if with_manager else None
    editor = Tool(x, "slow-editor", "1200", "bonjour")
    host = None
    try:
        if manager:
            manager.expect(lambda line: line.get("listening"))
        editor.expect(lambda line: line.get("ready"))
        host = Host(x)
        host.expect("ready", timeout=60)
        x.set_clipboard(SECRET)
        window = editor_window(x)
        assert window, "the slow editor did not show"
        # Wine gives the focus back to a clicked window a moment late: a
        # press that found nothing selected is made once more.
        for attempt in range(2):
            click(x, window)
            x.key("ctrl+Home", "shift+ctrl+End", "ctrl+alt+e")
            line = host.expect("rewrite-")
            if line.startswith("rewrite-request") or attempt == 1:
                break
            assert '"code":"no_selection"' in line, line
            x.set_clipboard(SECRET)
        assert line.startswith("rewrite-request"), line
        assert '"text":"bonjour"' in line
        host.expect("replaced")
        if manager:
            # The manager took our rewrite at once: it was there to be
            # mistaken for the paste.
            manager.expect(lambda line: line.get("fetched") == "BONJOUR", timeout=10)
        pasted = editor.expect(lambda line: "text" in line and line["text"] != "bonjour",
                               timeout=10)
        assert pasted["text"] == "BONJOUR"
        # Then the user's clipboard comes back.
        deadline = time.monotonic() + 10
        while x.clipboard() != SECRET and time.monotonic() < deadline:
            time.sleep(0.2)
        assert x.clipboard() == SECRET
    finally:
        if host:
            host.stop()
        editor.stop()
        if manager:
            manager.stop()
