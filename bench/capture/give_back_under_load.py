#!/usr/bin/env python3
"""The give-back rule on a loaded machine: N presses (default 100) while
stress-ng keeps both cores busy and a real clipboard manager (parcellite)
fetches every new clipboard owner at once.

Before each press the user's clipboard holds a secret. Four presses in five
go to a real mousepad, every fifth to a GTK editor that reads the paste
1200 ms after Ctrl+V (tests/e2e/late_paster.py). A press counts when the
window pasted into received the rewrite: mousepad's line is checked by the
next capture (and the last in the saved file), the late editor prints what
it read. Any paste of the secret is a failure. Prints each failure and
"K/N pastes were the rewrite".

Usage: give_back_under_load.py [--presses N] [--binary build-automation/src/main/quillet]
The binary must be an automation build (-DQUILLET_AUTOMATION=ON). Takes a few minutes.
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

from capture_env import Editor, Events, clipboard, press, set_clipboard, wait_until  # noqa: E402
from conftest import find_quillet_pid  # noqa: E402
from road_env import Desktop  # noqa: E402
from test_give_back import LatePaster  # noqa: E402
from webdriver import Driver  # noqa: E402

SECRET = "mot de passe 7$!"
PASTE = ("const done = arguments[arguments.length - 1];"
         "window.__QUILLET__.invoke('replace_selection', { text: arguments[0] })"
         ".then(() => done('ok'), (e) => done(String(e)));")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--presses", type=int, default=100)
    parser.add_argument("--binary", type=Path, default=ROOT / "build-automation" / "src" / "main" / "quillet")
    args = parser.parse_args()
    root = Path(tempfile.mkdtemp(prefix="quillet-give-back-"))
    desktop = Desktop(root)
    env = desktop.env
    driver = Driver(env, root / "webdriver.log")
    editor = late = manager = stress = None
    failures: list[str] = []
    good = 0
    try:
        session = driver.new_session(str(args.binary))
        find_quillet_pid(driver, args.binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && document.readyState === 'complete';",
                         30)
        events = Events(session)
        manager = subprocess.Popen(["parcellite", "-n"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        editor = Editor(env, root / "doc.txt", "mot\n")
        late = LatePaster(env, 1200, "tardif")
        stress = subprocess.Popen(["stress-ng", "--cpu", "2", "--timeout", "3600"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        expected = "mot"  # what mousepad's line holds
        unchecked = False  # mousepad's last paste waits for the next capture to be checked
        for i in range(args.presses):
            word = f"mot{i}"
            set_clipboard(env, SECRET)
            into_late = i % 5 == 4
            if into_late:
                late.select_all()
            else:
                editor.keys("ctrl+Home", "shift+End")
            press(env, "ctrl+alt+e")
            event = events.next(i + 1, timeout=30)[i]
            if event["name"] != "rewrite-request":
                failures.append(f"press {i}: {event}")
                continue
            if not into_late:
                captured = event["payload"].get("text")
                if captured != expected:
                    failures.append(f"press {i}: mousepad held {captured!r}, not {expected!r}")
                elif unchecked:
                    good += 1
                unchecked = False
            answer = session.execute_async(PASTE, word)
            if answer != "ok":
                failures.append(f"paste {i}: {answer}")
                continue
            if into_late:
                got = late.pasted()
                if got == word:
                    good += 1
                else:
                    failures.append(f"paste {i}: the late editor read {got!r}, not {word!r}")
            else:
                expected, unchecked = word, True
            # The user's clipboard comes back after each paste.
            wait_until(lambda: clipboard(env) == SECRET, 15, f"the clipboard back after paste {i}")
        stress.terminate()
        stress.wait()
        stress = None
        final = editor.text().strip()
        if final != expected:
            failures.append(f"last paste: the document holds {final!r}, not {expected!r}")
        elif unchecked:
            good += 1
        for failure in failures:
            print(failure)
        print(f"{good}/{args.presses} pastes were the rewrite "
              f"(stress-ng --cpu 2, parcellite, every fifth into an editor reading 1200 ms late)")
        session.delete()
    finally:
        for proc in (stress, manager):
            if proc:
                proc.terminate()
        if late:
            late.close()
        if editor:
            editor.close()
        driver.stop()
        desktop.close()
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
