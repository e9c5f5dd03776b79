#!/usr/bin/env python3
"""The road's figures in one table, each beside the floor it is compared with.

- start-up, memory and idle wake-ups: quillet built with start-up marks
  against a bare WebKitGTK window (bench/startup's floor program), with and
  without WebKit's sandbox, alternating, same run; the marks as a waterfall;
- press → text replaced on screen, timed from outside every process: the key
  goes in through XTest and the editor's pixels are read back until they
  change, beside the same editor pasting with Ctrl+V (its own floor), with a
  loopback model that answers at once, in the real automation build with a
  real mousepad; with where the time goes (press → capture start → request
  read by the model);
- PSS of all processes after 0, 100 and 500 rewrites (`--rewrites`);
- the bridge's round trip against a bare WebKitGTK reply handler;
- the embedded page's size.

Everything runs under a private Xvfb, session bus and gnome-keyring.
"""

from __future__ import annotations

import argparse
import gzip
import importlib.util
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from fake_openai import FakeOpenAI, Reply  # noqa: E402
from road_env import App, Desktop, Editor, remove_tree, temp_root, wait_until  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from pixels import Screen  # noqa: E402


def load_startup_bench():
    spec = importlib.util.spec_from_file_location("startup_bench", ROOT / "bench" / "startup" / "run.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def med(values: list[float]) -> float:
    return statistics.median(values)


def startup(desktop: Desktop, quillet: Path, floor: Path, rounds: int, idle: float) -> dict:
    bench = load_startup_bench()
    programs = (("floor", [str(floor)]), ("sandboxed", [str(floor), "--sandbox"]), ("quillet", [str(quillet)]))
    runs: dict[str, list[dict]] = {name: [] for name, _ in programs}
    for round_ in range(rounds):
        for name, cmd in programs:
            # Idle wake-ups are counted once, in the last round.
            runs[name].append(bench.one_run(cmd, desktop.env, 3.0, idle if round_ == rounds - 1 else 0.0))
            time.sleep(3.0)  # WebKit's helpers linger a moment
    out = {name: {k: med([r[k] for r in rs]) for k in ("first", "shown", "painted", "pss")}
           for name, rs in runs.items()}
    for name, rs in runs.items():
        out[name]["idle"] = rs[-1]["idle"]
        out[name]["idle_threads"] = rs[-1]["idle_threads"]
    out["waterfall"] = bench.waterfall(runs)
    return out


def pss_of_tree(pid: int) -> float:
    bench = load_startup_bench()
    return sum(bench.pss_kib(p)[0] for p in bench.descendants(pid)) / 1024


def gtk_without_blinking(desktop: Desktop) -> None:
    """A blinking cursor would change the pixels the press is timed by."""
    settings = Path(desktop.env["XDG_CONFIG_HOME"]) / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("[Settings]\ngtk-cursor-blink=false\n")


def editor_area(desktop: Desktop, editor: Editor) -> tuple[int, int, int, int]:
    """The upper half of the editor's window, in root coordinates (its text lines)."""
    out = desktop.run("xdotool", "getwindowgeometry", "--shell", editor.window).stdout
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]) // 2


PROBE = """
window.__bench = { req: [], ok: [] };
window.__QUILLET__.listen('rewrite-request', (p) => {
  window.__bench.req.push([performance.timeOrigin + performance.now(), p.startedAtMs]);
});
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


def road(desktop: Desktop, binary: Path, port: int, presses: int, rewrites: int) -> dict:
    gtk_without_blinking(desktop)
    server = FakeOpenAI(port)
    editor = Editor(desktop, desktop.root / "bench.txt")
    app = App(desktop, binary)
    screen = Screen(desktop.env["DISPLAY"])
    try:
        stored = app.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLET__.invoke('credentials.set_api_key', {key: 'sk-bench-0000000000000000'})"
            ".then(() => done(true), (e) => done(String(e)));"
        )
        assert stored is True, stored
        app.execute(PROBE)
        time.sleep(3.0)
        pss = {0: pss_of_tree(app.pid)}
        area = editor_area(desktop, editor)
        seen, floor_seen, sent, pressed_wall = [], [], [], []
        for i in range(max(presses, rewrites)):
            timed = i < presses
            server.reply(Reply.answer(f"réponse {i}"))
            if timed:
                # The floor first: the editor pasting a clipboard another program holds.
                editor.set_lines(["avant", f"texte {i}", "apres"])
                editor.select_line(2)
                desktop.set_clipboard(f"réponse {i}")
                time.sleep(0.3)
                before = screen.grab(*area)
                pressed = screen.chord("Control_L", "v")
                changed = screen.wait_change(area, before, 5)
                assert changed is not None, f"floor {i}: nothing changed on screen"
                floor_seen.append((changed - pressed) * 1000)
                editor.set_lines(["avant", f"texte {i}", "apres"])
            editor.select_line(2)
            if timed:
                time.sleep(0.3)
                before = screen.grab(*area)
                pressed = screen.chord("Control_L", "Alt_L", "e")
                pressed_wall.append(time.time() * 1000 - (time.monotonic() - pressed) * 1000)
                changed = screen.wait_change(area, before, 15)
                assert changed is not None, f"press {i}: nothing changed on screen"
                seen.append((changed - pressed) * 1000)
            else:
                screen.chord("Control_L", "Alt_L", "e")
            wait_until(lambda: app.execute("return window.__bench.ok.length") > i, 15, f"press {i} to paste")
            got = server.next_request(1)
            if timed:
                sent.append((got.at - pressed) * 1000)
            time.sleep(0.2)  # presses during the paste's last 150 ms are dropped
            if i + 1 in (100, 500) or i + 1 == rewrites:
                time.sleep(3.0)
                pss[i + 1] = pss_of_tree(app.pid)
        probe = app.execute("return window.__bench")
        last = max(presses, rewrites) - 1
        assert editor.text() == f"avant\nréponse {last}\napres", "the last answer was not pasted"
        requests = [at - started for at, started in probe["req"][:presses]]
        to_start = [started - wall for (_, started), wall in zip(probe["req"], pressed_wall)]
        pasted = [ok - started for ok, (_, started) in zip(probe["ok"][:presses], probe["req"])]
        rtt = app.execute_async(
            """
            const done = arguments[arguments.length - 1];
            (async () => {
              const blocks = [];
              for (let b = 0; b < 42; b++) {
                const t = performance.now();
                for (let i = 0; i < 50; i++) await window.__QUILLET__.invoke('is_accessibility_trusted');
                if (b >= 2) blocks.push((performance.now() - t) / 50);
              }
              blocks.sort((a, b) => a - b);
              done([blocks[blocks.length >> 1], blocks[blocks.length - 1]]);
            })();
            """
        )
        return {"request": med(requests), "pasted": med(pasted), "seen": med(seen), "seen_floor": med(floor_seen),
                "sent": med(sent), "to_start": med(to_start),
                "rtt": rtt[0], "rtt_worst": rtt[1], "pss": pss}
    finally:
        screen.close()
        app.close()
        editor.close()
        server.close()


def rtt_floor(desktop: Desktop, binary: Path) -> float:
    out = subprocess.run([str(binary)], env=desktop.env, capture_output=True, text=True, timeout=180).stdout
    fields = out.split()
    return float(fields[1])


def page_size(dist: Path) -> dict:
    files = [p for p in dist.rglob("*") if p.is_file()]
    scripts = [p for p in files if p.suffix == ".js" and p.parent.name == "assets" and p.name.startswith("index-")]
    main = scripts[0].read_bytes()
    brotli_total = 0
    for p in files:
        out = subprocess.run(["brotli", "-c", "-q", "11", "-w", "22", str(p)], capture_output=True, check=True).stdout
        brotli_total += len(out)
    preact = (ROOT / "ui" / "node_modules" / "preact" / "dist" / "preact.module.js").read_bytes()
    return {
        "main_gzip": len(gzip.compress(main, 9)),
        "preact_gzip": len(gzip.compress(preact, 9)),
        "files": len(files),
        "raw": sum(p.stat().st_size for p in files),
        "brotli": brotli_total,
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trace-build", required=True, help="quillet built with QUILLET_STARTUP_TRACE=ON")
    parser.add_argument("--floor", required=True, help="bench/startup's bare WebKitGTK window")
    parser.add_argument("--rtt-floor", required=True, help="bench/road/rtt_floor")
    parser.add_argument("--automation", required=True, help="quillet built with QUILLET_AUTOMATION=ON")
    parser.add_argument("--port", type=int, required=True, help="the automation build's loopback OpenAI port")
    parser.add_argument("--ui-dist", required=True, help="the embedded page's build output")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--rewrites", type=int, default=500, help="rewrites before the last memory reading")
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of idle to count wake-ups over")
    parser.add_argument("--skip-startup", action="store_true", help="only the rewrites (A/B runs)")
    args = parser.parse_args()

    root = temp_root("quillet-bench-road-")
    desktop = Desktop(root)
    try:
        s = None if args.skip_startup else startup(desktop, Path(args.trace_build), Path(args.floor),
                                                    args.rounds, args.idle)
        r = road(desktop, Path(args.automation), args.port, args.presses, args.rewrites)
        floor_rtt = rtt_floor(desktop, Path(args.rtt_floor))
    finally:
        desktop.close()
        remove_tree(root)
    p = page_size(Path(args.ui_dist))

    load = os.getloadavg()
    print(f"Medians: start-up over {args.rounds} rounds, presses over {args.presses}, round trip over 2000 calls; "
          f"load average at the end {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} CPUs.")
    print("| Figure | quillet | floor | × floor | floor is |")
    print("|---|---:|---:|---:|---|")

    def row(name: str, value: float, floor: float | None, what: str) -> None:
        ratio = f"{value / floor:.2f}" if floor else ""
        print(f"| {name} | {value:.1f} | {'' if floor is None else f'{floor:.1f}'} | {ratio} | {what} |")

    if s:
        q, f, b = s["quillet"], s["sandboxed"], s["floor"]
        for key, name in (("first", "Start-up: process start → page's first script (ms)"),
                          ("shown", "Start-up: process start → window shown (ms)"),
                          ("painted", "Start-up: process start → home view painted (ms)"),
                          ("pss", "Memory: PSS of all processes, 3 s after (MB)")):
            row(name, q[key], f[key], "bare WebKitGTK window, sandboxed")
            row(name, q[key], b[key], "bare WebKitGTK window, no sandbox")
        row("Idle: host wake-ups per second over {:.0f} s".format(args.idle), q["idle"], f["idle"],
            "bare WebKitGTK window, sandboxed (main process)")
    row("Press → text replaced on screen in mousepad (ms, pixels)", r["seen"], r["seen_floor"],
        "Ctrl+V → text replaced, same editor")
    row("Press → request read by the loopback model (ms)", r["sent"], None, "")
    row("Press → host's capture start (ms)", r["to_start"], None, "")
    row("Capture: host's start → `rewrite-request` in the page (ms)", r["request"], None, "")
    row("Capture: host's start → status success in the page (ms)", r["pasted"], None, "")
    for n, mb in sorted(r["pss"].items()):
        row(f"Memory: PSS of all processes after {n} rewrites (MB)", mb, r["pss"][0], "after 0 rewrites")
    row("Bridge round trip (ms per call)", r["rtt"], floor_rtt, "bare WebKitGTK reply handler")
    row("Page: main script, gzip (KB)", p["main_gzip"] / 1024, p["preact_gzip"] / 1024, "Preact runtime alone")
    print(f"| Page: all {p['files']} files, raw / Brotli as embedded (KB) | {p['raw'] / 1024:.0f} / "
          f"{p['brotli'] / 1024:.0f} | | | |")
    if s:
        print()
        print("Idle wake-ups per second by thread (last round):")
        for name in ("quillet", "sandboxed"):
            threads = ", ".join(f"{t} {v:.1f}" for t, v in sorted(s[name]["idle_threads"].items()))
            print(f"- {name}: {threads or 'none'}")
        print()
        print("Start-up waterfall (medians):")
        print("\n".join(s["waterfall"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
