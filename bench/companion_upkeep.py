#!/usr/bin/env python3
"""What it costs KWin that windows-list-idled keeps its window list, beside
what that saves at each snapshot.

    bench/companion_upkeep.py BUILD_DIR [--seconds 10] [--only kwin,trixie-kwin]
                              [--root ROOT]

The granted companion holds an object for every window, and KWin tells it
each change as it happens, all session long, snapshot or not. Measured on
headless KWin (kwin: this machine's 5.27; trixie-kwin: 6.3 in the Debian 13
root ROOT, default BUILD_DIR/tests/debian-trixie/root), with 10 windows
open, for SECONDS each of two kinds of change: wayland-windows opening,
retitling and closing windows without pause (its "churn": far more change
than a desktop sees), and one window retitled over and over; each in turns
with no companion and with the granted companion running, ROUNDS times.
The companion is asked for one snapshot first, so that it holds every window
then open, as it does once a tracker runs; windows opened later it holds
only from the next snapshot on (none is taken while changes are measured).
Printed per change: KWin's main-thread CPU time
(/proc/PID/task/PID/schedstat) each way, what the companion adds, and the
companion's own CPU time; then how many such changes one snapshot's saving
pays for, from SNAPSHOT_SAVING_MS (what a snapshot of the program's own
costs KWin's main thread beyond one through the companion: the script on
KWin 5.27, the granted program on 6.3; desktop_cost.py measures both).
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import desktop_cost as cost  # noqa: E402  (its clocks)
import desktop_sessions as sessions  # noqa: E402  (the desktops)

ROUNDS = 3
WINDOWS = 10
RESULT = "RESULT "
# KWin main-thread ms per snapshot of the program's own beyond one through the
# companion, granted (KWin 6.3) or by script (KWin 5.27), from desktop_cost.py.
SNAPSHOT_SAVING_MS = {"kwin": 5.0, "trixie-kwin": 1.2}


def churn(windows, seconds):
    """Windows opened, retitled and closed without pause for `seconds`: how many."""
    windows.start_churn()
    time.sleep(seconds)
    return windows.stop_churn()


def retitles(windows, seconds):
    """One window retitled over and over for `seconds`, each time once KWin
    has the title: how many times."""
    count, end = 0, time.monotonic() + seconds
    while time.monotonic() < end:
        count += 1
        windows.retitle("retitled", f"title {count}")
    return count


WORKLOADS = {"churned window": churn, "retitle": retitles}


def measure(clock, workload, windows, seconds, companion_pid=None):
    """KWin main-thread ns, companion ns, and how many changes, over `seconds`."""
    before = clock.read()
    companion_before = cost.process_cpu_ns(companion_pid) if companion_pid else 0
    changes = workload(windows, seconds)
    time.sleep(cost.TAIL_S)
    main = cost.spent(before, clock.read())[0]
    companion = (cost.process_cpu_ns(companion_pid) - companion_before) if companion_pid else 0
    return main, companion, changes


def worker(build, seconds):
    kwin_desktop = sessions.kwin_desktop
    with tempfile.TemporaryDirectory(prefix="windows-list-upkeep-") as scratch:
        state = Path(scratch) / "kwin"
        kwin_desktop.start(state, grants=[("--granted-idled", build / "windows-list-idled")])
        try:
            env = kwin_desktop.session_env(state)
            clock = cost.DesktopClock(sessions.pid_in(state / "kwin.pid"))
            program = build / "tests" / "e2e" / "wayland_client" / "wayland-windows"
            totals = {name: {"alone": [0, 0, 0], "companion": [0, 0, 0]} for name in WORKLOADS}
            with sessions.WaylandWindows([str(program), "--many", str(WINDOWS)], env) as windows:
                windows.open("retitled", "title 0")
                cost.settle(clock)
                for _ in range(ROUNDS):
                    for name, workload in WORKLOADS.items():
                        for way, sums in totals[name].items():
                            companion = (kwin_desktop.granted_companion(state)
                                         if way == "companion" else None)
                            if companion:
                                # A first snapshot: the companion then holds every window.
                                subprocess.run([str(build / "windows-list")], env=env,
                                               stdout=subprocess.DEVNULL, check=True, timeout=30)
                            try:
                                figures = measure(clock, workload, windows, seconds,
                                                  companion and companion.process.pid)
                            finally:
                                if companion:
                                    companion.stop()
                            sums[:] = [a + b for a, b in zip(sums, figures)]
                            cost.settle(clock)
            version = sessions.version([Path((state / "root").read_text()) / "kwin_wayland",
                                        "--version"])
        finally:
            kwin_desktop.stop(state)
    print(RESULT + json.dumps({"kwin": version, "totals": totals}), flush=True)


def report(name, measured):
    print(measured["kwin"])
    for workload, ways in measured["totals"].items():
        per = {way: (main / changes / 1e6, companion / changes / 1e6, changes)
               for way, (main, companion, changes) in ways.items()}
        alone, beside = per["alone"], per["companion"]
        added = beside[0] - alone[0]
        print(f"  per {workload} ({alone[2]} alone, {beside[2]} beside the companion): KWin's "
              f"main thread {alone[0]:.4f} ms alone, {beside[0]:.4f} ms beside the companion, "
              f"which adds {added:.4f} ms ({beside[0] / alone[0]:.2f}x) and spends "
              f"{beside[1]:.4f} ms itself")
        saving = SNAPSHOT_SAVING_MS[name]
        if added > 0:
            print(f"    one snapshot's saving ({saving} ms of KWin's main thread) pays for "
                  f"{saving / added:.0f} of them")
        else:
            print("    the upkeep is below what this run can tell apart")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--only", default="kwin,trixie-kwin")
    parser.add_argument("--root", type=Path)
    parser.add_argument("--worker", action="store_true")
    args = parser.parse_args()
    build = args.build_dir.resolve()
    if args.worker:
        worker(build, args.seconds)
        return
    root = (args.root or build / "tests" / "debian-trixie" / "root").resolve()
    for name in args.only.split(","):
        argv = [__file__, "--worker", str(build), "--seconds", str(args.seconds)]
        if name == "trixie-kwin":
            if not root.is_dir():
                print(f"{name}: not measured (no Debian 13 root at {root})")
                continue
            argv = sessions.debian_root.run_argv(root, [str(HERE.parent), str(build)],
                                                 ["/usr/bin/python3", *argv])
        else:
            argv = [sys.executable, *argv]
        out = subprocess.run(argv, stdout=subprocess.PIPE, text=True).stdout
        lines = [line for line in out.splitlines() if line.startswith(RESULT)]
        if not lines:
            print(f"{name}: not measured")
            continue
        report(name, json.loads(lines[-1][len(RESULT):]))


if __name__ == "__main__":
    main()
