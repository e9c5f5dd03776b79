#!/usr/bin/env python3
"""Start-up time and memory of quillet beside a bare WebKitGTK window (the floor), sandboxed or not.

For each program and round: time from spawning the process to the page's
first script reaching the host ("first-call") and to the window being mapped
("window-shown"), both read from the marks the programs print; then, after a
settle delay, the proportional set size (PSS) summed over the process and all
its descendants (WebKit's web, network and helper processes). Runs under its
own Xvfb and session bus with a throw-away home. Prints a table of medians.
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path


def free_display() -> int:
    for n in range(400, 700):
        if not Path(f"/tmp/.X{n}-lock").exists() and not Path(f"/tmp/.X11-unix/X{n}").exists():
            return n
    raise RuntimeError("no free display")


def descendants(root: int) -> list[int]:
    parents: dict[int, int] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
    found, frontier = [root], [root]
    while frontier:
        current = frontier.pop()
        for pid, parent in parents.items():
            if parent == current:
                found.append(pid)
                frontier.append(pid)
    return found


def pss_kib(pid: int) -> tuple[int, str]:
    try:
        name = Path(f"/proc/{pid}/comm").read_text().strip()
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1]), name
    except OSError:
        pass
    return 0, "?"


def context_switches(pid: int) -> dict[str, int]:
    """Voluntary and involuntary context switches of each thread, by thread id."""
    counts: dict[str, int] = {}
    try:
        tasks = list(Path(f"/proc/{pid}/task").iterdir())
    except OSError:
        return counts
    for task in tasks:
        try:
            total = 0
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
            counts[f"{task.name}:{(task / 'comm').read_text().strip()}"] = total
        except OSError:
            continue
    return counts


def wakeups(pid: int, seconds: float) -> tuple[float, dict[str, float]]:
    """Wake-ups per second of `pid` (all its threads) over `seconds` of idle,
    counted as context switches; and the threads that woke, per second."""
    before = context_switches(pid)
    time.sleep(seconds)
    after = context_switches(pid)
    per_thread = {name.split(":", 1)[1]: (n - before.get(name, 0)) / seconds
                  for name, n in after.items() if n - before.get(name, 0) > 0}
    return sum(per_thread.values()), per_thread


def read_marks(stream, start: int, marks: dict[str, float], done: threading.Event,
               painted: threading.Event) -> None:
    for line in stream:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "startup":
            marks.setdefault(parts[1], (int(parts[2]) - start) / 1e6)
            if "first-call" in marks and "window-shown" in marks:
                done.set()
            if "home-painted" in marks:
                painted.set()
    done.set()
    painted.set()


def one_run(cmd: list[str], env: dict[str, str], settle: float, idle: float = 0.0) -> dict:
    """One start: every mark (ms after spawning), the PSS of the process and its
    descendants `settle` s after the first script, and, when `idle` > 0, the
    process's wake-ups per second over `idle` s after that."""
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    marks: dict[str, float] = {}
    done, painted = threading.Event(), threading.Event()
    reader = threading.Thread(target=read_marks, args=(proc.stderr, start, marks, done, painted),
                              daemon=True)
    reader.start()
    done.wait(60)
    if "first-call" not in marks or "window-shown" not in marks:
        proc.kill()
        raise RuntimeError(f"{cmd[0]}: start-up marks missing ({marks})")
    # A build older than the painted mark gives none (A/B runs): not a number then.
    painted.wait(10)
    time.sleep(settle)
    per_process = [pss_kib(pid) for pid in descendants(proc.pid)]
    idle_rate, idle_threads = wakeups(proc.pid, idle) if idle > 0 else (float("nan"), {})
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return {"first": marks["first-call"], "shown": marks["window-shown"],
            "painted": marks.get("home-painted", float("nan")), "marks": dict(marks),
            "pss": sum(k for k, _ in per_process) / 1024, "procs": sorted(n for _, n in per_process),
            "idle": idle_rate, "idle_threads": idle_threads}


def waterfall(runs: dict[str, list[dict]]) -> list[str]:
    """Median time of each mark, per program, in the order quillet reaches them."""
    names = list(runs)
    medians: dict[str, dict[str, float]] = {}
    for name, rs in runs.items():
        keys = {k for r in rs for k in r["marks"]}
        medians[name] = {k: statistics.median([r["marks"][k] for r in rs if k in r["marks"]]) for k in keys}
    order = sorted({k for m in medians.values() for k in m},
                   key=lambda k: min(m.get(k, 1e12) for m in medians.values()))
    lines = ["| mark (ms after spawn) | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for k in order:
        cells = [f"{medians[n][k]:.0f}" if k in medians[n] else "" for n in names]
        lines.append(f"| {k} | " + " | ".join(cells) + " |")
    return lines


def main() -> int:
    here = Path(__file__).resolve().parent
    root = here.parents[1]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quillet", default=str(root / "build-bench/src/main/quillet"))
    parser.add_argument("--floor", default=str(root / "build-bench/bench/startup/quillet_bench_floor"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds before reading memory")
    parser.add_argument("--pause", type=float, default=3.0, help="seconds between runs (WebKit helpers linger)")
    parser.add_argument("--idle", type=float, default=0.0, help="seconds of idle to count wake-ups over")
    args = parser.parse_args()

    # WebKit's sandbox starts the document portal, whose mount in the runtime
    # directory outlives the session bus and cannot be listed once it is gone.
    with tempfile.TemporaryDirectory(prefix="quillet-bench-", ignore_cleanup_errors=True) as tmp:
        home = Path(tmp)
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        n = free_display()
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not Path(f"/tmp/.X11-unix/X{n}").exists():
            time.sleep(0.05)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WEBKIT_"))}
        env.update(DISPLAY=f":{n}", HOME=str(home), XDG_RUNTIME_DIR=str(runtime), NO_AT_BRIDGE="1")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        programs = (("floor", [args.floor]), ("floor, sandboxed", [args.floor, "--sandbox"]),
                    ("quillet", [args.quillet]))
        results: dict[str, list[dict]] = {name: [] for name, _ in programs}
        try:
            for _ in range(args.rounds):
                for name, cmd in programs:
                    results[name].append(one_run(cmd, env, args.settle, args.idle))
                    time.sleep(args.pause)
        finally:
            bus.terminate()
            xvfb.terminate()

    print(f"{args.rounds} rounds, medians [min-max]; PSS summed over the process and its descendants "
          f"{args.settle:.0f} s after the first script")
    print("| program | to first script (ms) | to window shown (ms) | to home painted (ms) | PSS (MB) "
          "| idle wake-ups/s | processes |")
    print("|---|---|---|---|---|---|---|")
    for name, runs in results.items():
        def cell(key: str) -> str:
            values = [r[key] for r in runs]
            return f"{statistics.median(values):.0f} [{min(values):.0f}-{max(values):.0f}]"
        print(f"| {name} | {cell('first')} | {cell('shown')} | {cell('painted')} | {cell('pss')} | {cell('idle')} | "
              f"{', '.join(runs[-1]['procs'])} |")
    print()
    print("\n".join(waterfall(results)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
