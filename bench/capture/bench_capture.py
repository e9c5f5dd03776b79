#!/usr/bin/env python3
"""Capture and replacement timings with the real quillet, a real mousepad and
the real X clipboard under a private Xvfb.

For each of N presses (default 20): select a word in mousepad, press
Ctrl+Alt+E with xdotool, wait for the page to receive rewrite-request, then
call replace_selection from the page. Prints the medians (and spread) of:
  press -> event     from just before xdotool is started to the event's arrival
                     in the page (includes starting xdotool, a few ms);
  capture -> event   from the host's startedAtMs to the event's arrival;
  replace_selection  the page's call, answered after the 150 ms pause.

Usage: bench_capture.py [--presses N] [--binary build-automation/src/main/quillet]
The binary must be an automation build (-DQUILLET_AUTOMATION=ON).
"""

from __future__ import annotations

import argparse
import statistics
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


def row(name: str, values: list[float]) -> str:
    q = statistics.quantiles(values, n=10) if len(values) >= 2 else [values[0]] * 9
    return (f"| {name:<18} | {statistics.median(values):8.1f} | {min(values):8.1f} | {q[8]:8.1f} | "
            f"{max(values):8.1f} |")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--binary", type=Path, default=ROOT / "build-automation" / "src" / "main" / "quillet")
    args = parser.parse_args()
    root = Path(tempfile.mkdtemp(prefix="quillet-bench-"))
    desktop = Desktop(root)
    driver = Driver(desktop.env, root / "webdriver.log")
    editor = None
    try:
        session = driver.new_session(str(args.binary))
        find_quillet_pid(driver, args.binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && document.readyState === 'complete';",
                         30)
        time.sleep(2)  # let the page finish loading its stores
        events = Events(session)
        editor = Editor(desktop.env, root / "doc.txt", "mot\n")
        press_to_event, capture_to_event, replace = [], [], []
        for i in range(args.presses):
            word = f"mot{i}"
            editor.keys("ctrl+Home", "shift+End")
            sent = time.time() * 1000
            press(desktop.env, "ctrl+alt+e")
            event = events.next(i + 1)[i]
            if event["name"] != "rewrite-request":
                raise RuntimeError(f"press {i}: {event}")
            press_to_event.append(event["at"] - sent)
            capture_to_event.append(event["at"] - event["payload"]["startedAtMs"])
            took = session.execute_async(
                "const done = arguments[arguments.length - 1]; const t = performance.now();"
                "window.__QUILLET__.invoke('replace_selection', { text: arguments[0] })"
                ".then(() => done(performance.now() - t), (e) => done(String(e)));", word)
            if not isinstance(took, (int, float)):
                raise RuntimeError(f"replace_selection: {took}")
            replace.append(float(took))
        final = editor.text()
        print(f"{args.presses} presses; the document ends as {final.strip()!r}\n")
        print("| ms                 |   median |      min |      p90 |      max |")
        print("|--------------------|----------|----------|----------|----------|")
        print(row("press -> event", press_to_event))
        print(row("capture -> event", capture_to_event))
        print(row("replace_selection", replace))
        session.delete()
    finally:
        if editor:
            editor.close()
        driver.stop()
        desktop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
