#!/usr/bin/env python3
"""The press on a headless sway, timed from outside, beside the desktop's own
cost of starting a program through the same kind of binding.

Each press is Ctrl+Alt+E typed with wtype into a Wayland-native mousepad;
sway's binding (added by quillet) runs `quillet --trigger`. Prints medians of:
  floor: press -> trivial program ran  a binding of sway running `touch` (its
                                      file's time), the least any binding costs;
  press -> host's capture start       the capture's startedAtMs;
  press -> request at the model       the loopback stand-in for OpenAI reads it;
  press -> text replaced             the page's success status, once the
                                      host's paste was fetched (grim reads a
                                      stale frame on the headless output, so
                                      pixels are not used here);
  quillet --trigger start to exit     run directly, beside quillet-host
                                      --trigger (the call before the launcher),
                                      /bin/true and the same call made by gdbus.
Every press time is taken just before wtype starts (its own start included,
as xdotool's is on X11).

Usage: bench_sway.py [--presses N] [--binary build-automation/src/main/quillet]
(the stand-in takes the build's fixed port: `unshare -n` keeps it private)
The binary must be an automation build pointed at the stand-in's port
(-DQUILLET_OPENAI_BASE_URL=http://127.0.0.1:18765).
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from capture_env import Events  # noqa: E402
from conftest import find_quillet_pid  # noqa: E402
from fake_openai import FakeOpenAI, Reply  # noqa: E402
from road_env import OPENAI_PORT, wait_until  # noqa: E402
from sway_env import SwayDesktop, WaylandEditor, sway_missing  # noqa: E402
from webdriver import Driver  # noqa: E402

CTRL_ALT_E = ("-M", "ctrl", "-M", "alt", "e", "-m", "alt", "-m", "ctrl")
CTRL_ALT_T = ("-M", "ctrl", "-M", "alt", "t", "-m", "alt", "-m", "ctrl")


def med(values: list[float]) -> float:
    return statistics.median(values)


def wtype(desktop: SwayDesktop, *keys: str) -> float:
    """Types `keys`; returns the wall-clock time (ms) just before wtype started."""
    pressed = time.time() * 1000
    desktop.run("wtype", *keys, "-p", "XF86Launch9")
    return pressed


# The wall-clock time of each success status in the page.
PROBE = """
window.__bench = { ok: [] };
let last = '';
new MutationObserver(() => {
  const b = document.querySelector('.status-badge');
  const cls = b ? b.className : '';
  if (cls !== last && cls.includes('status-badge--success')) {
    window.__bench.ok.push(performance.timeOrigin + performance.now());
  }
  last = cls;
}).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
"""


def start_to_exit(desktop: SwayDesktop, command: list[str], runs: int, pause: float = 0.0) -> float:
    """`pause` between runs: each trigger starts a capture (about 0.5 s with
    nothing selected) that holds the copy's main loop, and a call made
    meanwhile waits for it."""
    took = []
    for _ in range(runs):
        time.sleep(pause)
        t = time.perf_counter()
        done = subprocess.run(command, env=desktop.env, capture_output=True, timeout=30,
                              stdin=subprocess.DEVNULL, **desktop.as_user)
        took.append((time.perf_counter() - t) * 1000)
        assert done.returncode == 0, (command, done.stderr)
    return med(took)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--binary", type=Path, default=ROOT / "build-automation" / "src" / "main" / "quillet")
    args = parser.parse_args()
    if why := sway_missing():
        print(f"sway cannot run here: {why}")
        return 1
    desktop = SwayDesktop()
    server = None
    driver = None
    editor = None
    try:
        server = FakeOpenAI(OPENAI_PORT)
        bin_dir = desktop.make_user_dir("bin")
        binary = bin_dir / "quillet"
        shutil.copy2(args.binary, binary)
        shutil.copy2(args.binary.with_name("quillet-host"), bin_dir / "quillet-host")
        env = {**desktop.env, "OPENAI_API_KEY": "sk-loopback-bench", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
        driver = Driver(env, desktop.root / "webdriver.log", **desktop.as_user)
        session = driver.new_session(str(binary))
        pid = find_quillet_pid(driver, binary)
        session.wait_for("return typeof window.__QUILLET__ === 'object' && document.readyState === 'complete';", 30)
        time.sleep(2)
        events = Events(session)
        session.execute(PROBE)
        stamp = desktop.root / "floor-stamp"
        desktop.swaymsg(f"bindsym Ctrl+Mod1+t exec touch {stamp}")
        editor = WaylandEditor(desktop, desktop.root / "bench.txt", "avant\ntexte\napres\n")

        floor, to_start, to_request, to_screen = [], [], [], []
        for i in range(args.presses):
            editor.focus()
            before_ns = stamp.stat().st_mtime_ns if stamp.exists() else 0
            pressed = wtype(desktop, *CTRL_ALT_T)
            wait_until(lambda: stamp.exists() and stamp.stat().st_mtime_ns != before_ns, 5, "the floor's binding")
            floor.append(stamp.stat().st_mtime_ns / 1e6 - pressed)

            server.reply(Reply.answer(f"réponse {i}"))
            editor.select_line(2)
            time.sleep(0.3)
            pressed_mono = time.monotonic()
            pressed = wtype(desktop, *CTRL_ALT_E)
            wait_until(lambda: session.execute("return window.__bench.ok.length") > i, 15, f"press {i} pasted")
            to_screen.append(session.execute("return window.__bench.ok")[i] - pressed)
            event = events.next(i + 1)[i]
            assert event["name"] == "rewrite-request", event
            to_start.append(event["payload"]["startedAtMs"] - pressed)
            got = server.next_request(5)
            to_request.append((got.at - pressed_mono) * 1000)
            time.sleep(0.3)  # the paste's give-back
        launcher = [str(binary), "--trigger"]
        results = {
            "floor": med(floor), "start": med(to_start), "request": med(to_request), "screen": med(to_screen),
            "true": start_to_exit(desktop, ["/bin/true"], 20),
            "gdbus": start_to_exit(desktop, ["gdbus", "call", "--session", "--dest", "com.brindle.quillet",
                                             "--object-path", "/com/brindle/quillet", "--method",
                                             "org.gtk.Actions.Activate", "trigger", "[]", "{}"], 20, 0.8),
        }
        # Each call starts a capture: in quillet's own window nothing is
        # selected, so nothing goes to the model.
        desktop.focus(pid)
        results["trigger"] = start_to_exit(desktop, launcher, 20, 0.8)
        # The same call from the host, as before the launcher: it loads GTK and WebKit first.
        results["host_trigger"] = start_to_exit(desktop, [str(bin_dir / "quillet-host"), "--trigger"], 10, 0.8)
        print(f"{args.presses} presses on sway, quillet pid {pid}\n")
        print("| ms | median |")
        print("|---|---:|")
        print(f"| floor: press -> trivial program ran (sway binding, touch) | {results['floor']:.1f} |")
        print(f"| press -> host's capture start | {results['start']:.1f} |")
        print(f"| press -> request read by the loopback model | {results['request']:.1f} |")
        print(f"| press -> text replaced (the page's success, after the paste was fetched) | "
              f"{results['screen']:.1f} |")
        print(f"| quillet --trigger, start to exit | {results['trigger']:.1f} |")
        print(f"| quillet-host --trigger (the call before the launcher), start to exit | "
              f"{results['host_trigger']:.1f} |")
        print(f"| gdbus call of the same action, start to exit | {results['gdbus']:.1f} |")
        print(f"| /bin/true, start to exit | {results['true']:.1f} |")
    finally:
        if editor:
            editor.proc.terminate()
            editor.proc.wait(5)
        if driver:
            driver.stop()
        if server:
            server.close()
        desktop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
