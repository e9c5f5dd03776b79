#!/usr/bin/env python3
"""The road's figures in one table, each beside the floor it is compared with.

- start-up and memory: quillet built with start-up marks against a bare
  WebKitGTK window (bench/startup's floor program), alternating, same run;
- press → `rewrite-request` reaching the page, and press → text pasted with a
  loopback model that answers at once, in the real automation build with a
  real mousepad and real key presses (xdotool);
- the bridge's round trip against a bare WebKitGTK reply handler;
- the embedded page's size.

Everything runs under a private Xvfb, session bus and gnome-keyring.
"""

from __future__ import annotations

import argparse
import gzip
import importlib.util
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from fake_openai import FakeOpenAI, Reply  # noqa: E402
from road_env import App, Desktop, Editor, remove_tree, temp_root, wait_until  # noqa: E402


def load_startup_bench():
    spec = importlib.util.spec_from_file_location("startup_bench", ROOT / "bench" / "startup" / "run.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def med(values: list[float]) -> float:
    return statistics.median(values)


def startup(desktop: Desktop, quillet: Path, floor: Path, rounds: int) -> dict:
    bench = load_startup_bench()
    runs: dict[str, list[dict]] = {"quillet": [], "floor": []}
    for _ in range(rounds):
        for name, binary in (("floor", floor), ("quillet", quillet)):
            runs[name].append(bench.one_run([str(binary)], desktop.env, 3.0))
            time.sleep(3.0)  # WebKit's helpers linger a moment
    return {name: {k: med([r[k] for r in rs]) for k in ("first", "shown", "pss")} for name, rs in runs.items()}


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


def road(desktop: Desktop, binary: Path, port: int, presses: int) -> dict:
    server = FakeOpenAI(port)
    editor = Editor(desktop, desktop.root / "bench.txt")
    app = App(desktop, binary)
    try:
        stored = app.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLET__.invoke('credentials.set_api_key', {key: 'sk-bench-0000000000000000'})"
            ".then(() => done(true), (e) => done(String(e)));"
        )
        assert stored is True, stored
        app.execute(PROBE)
        for i in range(presses):
            server.reply(Reply.answer(f"réponse {i}"))
            editor.set_lines(["avant", f"texte {i}", "apres"])
            editor.select_line(2)
            editor.focus()
            desktop.key("ctrl+alt+e")
            wait_until(lambda: app.execute("return window.__bench.ok.length") > i, 15, f"press {i} to paste")
            server.next_request(1)
        probe = app.execute("return window.__bench")
        assert editor.text() == f"avant\nréponse {presses - 1}\napres", "the last answer was not pasted"
        requests = [at - started for at, started in probe["req"]]
        pasted = [ok - started for ok, (_, started) in zip(probe["ok"], probe["req"])]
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
        return {"request": med(requests), "pasted": med(pasted), "rtt": rtt[0], "rtt_worst": rtt[1]}
    finally:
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
    args = parser.parse_args()

    root = temp_root("quillet-bench-road-")
    desktop = Desktop(root)
    try:
        s = startup(desktop, Path(args.trace_build), Path(args.floor), args.rounds)
        r = road(desktop, Path(args.automation), args.port, args.presses)
        floor_rtt = rtt_floor(desktop, Path(args.rtt_floor))
    finally:
        desktop.close()
        remove_tree(root)
    p = page_size(Path(args.ui_dist))

    q, f = s["quillet"], s["floor"]
    rows = [
        ("Start-up: process start → page's first script (ms)", q["first"], f["first"], "bare WebKitGTK window"),
        ("Start-up: process start → window shown (ms)", q["shown"], f["shown"], "bare WebKitGTK window"),
        ("Memory: PSS of all processes, 3 s after (MB)", q["pss"], f["pss"], "bare WebKitGTK window"),
        ("Press → `rewrite-request` in the page (ms)", r["request"], 40.0, "first clipboard poll"),
        ("Press → text pasted, model answering at once (ms)", r["pasted"], 190.0, "40 ms poll + 150 ms after paste"),
        ("Bridge round trip (ms per call)", r["rtt"], floor_rtt, "bare WebKitGTK reply handler"),
        ("Page: main script, gzip (KB)", p["main_gzip"] / 1024, p["preact_gzip"] / 1024, "Preact runtime alone"),
    ]
    print(f"Medians: start-up over {args.rounds} rounds, presses over {args.presses}, round trip over 2000 calls.")
    print("| Figure | quillet | floor | above the floor | floor is |")
    print("|---|---:|---:|---:|---|")
    for name, value, floor, what in rows:
        print(f"| {name} | {value:.1f} | {floor:.1f} | {value - floor:+.1f} | {what} |")
    print(
        f"| Page: all {p['files']} files, raw / Brotli as embedded (KB) | {p['raw'] / 1024:.0f} / "
        f"{p['brotli'] / 1024:.0f} | | | |"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
