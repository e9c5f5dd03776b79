#!/usr/bin/env python3
"""Captures and pastes on a loaded machine: N presses (default 100) in a real
mousepad while stress-ng keeps both cores busy.

Each press selects the editor's line, presses Ctrl+Alt+E, and pastes a new
word through replace_selection. A press counts when its capture brought
exactly the word the previous paste left in the editor (so the count covers
both the capture and the paste before it); the last paste is checked in the
saved document. Prints "K of N presses captured and pasted" and each failure.

Usage: under_load.py [--presses N] [--binary build-automation/src/main/quillet]
The binary must be an automation build (-DQUILLET_AUTOMATION=ON).
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from capture_env import Editor, Events, press  # noqa: E402
from conftest import find_quillet_pid  # noqa: E402
from road_env import Desktop  # noqa: E402
from webdriver import Driver  # noqa: E402

PASTE = ("const done = arguments[arguments.length - 1];"
         "window.__QUILLET__.invoke('replace_selection', { text: arguments[0] })"
         ".then(() => done('ok'), (e) => done(String(e)));")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--presses", type=int, default=100)
    parser.add_argument("--binary", type=Path, default=ROOT / "build-automation" / "src" / "main" / "quillet")
    args = parser.parse_args()
    root = Path(tempfile.mkdtemp(prefix="quillet-load-"))
    desktop = Desktop(root)
    driver = Driver(desktop.env, root / "webdriver.log")
    editor = None
    stress = None
    failures: list[str] = []
    try:
        session = driver.new_session(str(args.binary))
        find_quillet_pid(driver, args.binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && document.readyState === 'complete';",
                         30)
        time.sleep(2)
        events = Events(session)
        editor = Editor(desktop.env, root / "doc.txt", "mot\n")
        stress = subprocess.Popen(["stress-ng", "--cpu", "2", "--timeout", "3600"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        expected = "mot"
        for i in range(args.presses):
            word = f"mot{i}"
            editor.keys("ctrl+Home", "shift+End")
            press(desktop.env, "ctrl+alt+e")
            event = events.next(i + 1, timeout=20)[i]
            captured = event["payload"].get("text")
            if event["name"] != "rewrite-request" or captured != expected:
                failures.append(f"press {i}: expected {expected!r}, got {event}")
                # Put the editor back on a known word for the next press.
                editor.keys("ctrl+Home", "shift+End")
            answer = session.execute_async(PASTE, word)
            if answer != "ok":
                failures.append(f"paste {i}: {answer}")
            expected = word
        stress.terminate()
        stress.wait()
        stress = None
        final = editor.text().strip()
        if final != expected:
            failures.append(f"last paste: the document holds {final!r}, not {expected!r}")
        good = args.presses - len({f.split(':')[0].split()[-1] for f in failures if not f.startswith('last')})
        if final != expected:
            good -= 1
        for failure in failures:
            print(failure)
        print(f"{good} of {args.presses} presses captured and pasted under stress-ng --cpu 2")
        session.delete()
    finally:
        if stress:
            stress.terminate()
        if editor:
            editor.close()
        driver.stop()
        desktop.close()
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
