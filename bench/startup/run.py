#!/usr/bin/env python3
"""Start-up time and memory of quillet beside a bare WebKitGTK window (the floor).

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


def one_run(cmd: list[str], env: dict[str, str], settle: float) -> dict:
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    marks: dict[str, float] = {}
    deadline = time.monotonic() + 60
    while len(marks) < 2 and time.monotonic() < deadline:
        line = proc.stderr.readline()
        if not line:
            break
        parts = line.split()
        if len(parts) == 3 and parts[0] == "startup":
            marks[parts[1]] = (int(parts[2]) - start) / 1e6
    if len(marks) < 2:
        proc.kill()
        raise RuntimeError(f"{cmd[0]}: start-up marks missing ({marks})")
    time.sleep(settle)
    per_process = [pss_kib(pid) for pid in descendants(proc.pid)]
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return {"first": marks["first-call"], "shown": marks["window-shown"],
            "pss": sum(k for k, _ in per_process) / 1024, "procs": sorted(n for _, n in per_process)}


def main() -> int:
    here = Path(__file__).resolve().parent
    root = here.parents[1]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quillet", default=str(root / "build-bench/src/main/quillet"))
    parser.add_argument("--floor", default=str(root / "build-bench/bench/startup/quillet_bench_floor"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds before reading memory")
    parser.add_argument("--pause", type=float, default=3.0, help="seconds between runs (WebKit helpers linger)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="quillet-bench-") as tmp:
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
        results: dict[str, list[dict]] = {"floor (bare WebKitGTK)": [], "quillet": []}
        try:
            for _ in range(args.rounds):
                for name, cmd in (("floor (bare WebKitGTK)", [args.floor]), ("quillet", [args.quillet])):
                    results[name].append(one_run(cmd, env, args.settle))
                    time.sleep(args.pause)
        finally:
            bus.terminate()
            xvfb.terminate()

    print(f"{args.rounds} rounds, medians [min-max]; PSS summed over the process and its descendants "
          f"{args.settle:.0f} s after the first script")
    print(f"| program | to first script (ms) | to window shown (ms) | PSS (MB) | processes |")
    print(f"|---|---|---|---|---|")
    for name, runs in results.items():
        def cell(key: str) -> str:
            values = [r[key] for r in runs]
            return f"{statistics.median(values):.0f} [{min(values):.0f}-{max(values):.0f}]"
        print(f"| {name} | {cell('first')} | {cell('shown')} | {cell('pss')} | {', '.join(runs[-1]['procs'])} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
