#!/usr/bin/env python3
"""What it costs KWin that windows-list-idled keeps its window list, beside
what that saves at each snapshot.

    bench/companion_upkeep.py BUILD_DIR [--seconds 10] [--only kwin,trixie-kwin]
                              [--root ROOT]

The granted companion holds an object for every window, and KWin tells it
each change as it happens, all session long, snapshot or not. Measured on
headless KWin (kwin: this machine's 5.27; trixie-kwin: 6.3 in the Debian 13
root ROOT, default BUILD_DIR/tests/debian-trixie/root), with 10 windows
open, while wayland-windows opens, retitles and closes windows without
pause (its "churn": far more change than a desktop sees) for SECONDS, in
turns: once with no companion, once with the granted companion running.
Printed: KWin's main-thread CPU time (/proc/PID/task/PID/schedstat) per
churned window each way, what the companion adds per churned window, and
the companion's own CPU time per churned window; then how many churned
windows the companion's upkeep equals one snapshot's saving at, from the
SNAPSHOT_SAVING_MS given (what a snapshot of the program's own costs KWin's
main thread beyond one through the companion: desktop_cost.py measures both).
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
import desktop_cost as cost  # noqa: E402  (its paths, clocks and desktops)

ROUNDS = 3
WINDOWS = 10
RESULT = "RESULT "
# KWin main-thread ms per snapshot of the program's own beyond one through the
# companion, granted (KWin 6.3) or by script (KWin 5.27), from desktop_cost.py.
SNAPSHOT_SAVING_MS = {"kwin": 5.0, "trixie-kwin": 1.2}


def churn(clock, windows, seconds, companion_pid=None):
    """KWin main-thread ns, companion ns, windows churned, over `seconds`."""
    before = clock.read()
    companion_before = cost.process_cpu_ns(companion_pid) if companion_pid else 0
    windows.start_churn()
    time.sleep(seconds)
    churned = windows.stop_churn()
    time.sleep(cost.TAIL_S)
    main = cost.spent(before, clock.read())[0]
    companion = (cost.process_cpu_ns(companion_pid) - companion_before) if companion_pid else 0
    return main, companion, churned


def worker(build, seconds):
    kwin_desktop = cost.kwin_desktop
    with tempfile.TemporaryDirectory(prefix="windows-list-upkeep-") as scratch:
        state = Path(scratch) / "kwin"
        kwin_desktop.start(state, grants=[("--granted-idled", build / "windows-list-idled")])
        try:
            env = kwin_desktop.session_env(state)
            clock = cost.DesktopClock(cost.pid_in(state / "kwin.pid"))
            program = build / "tests" / "e2e" / "wayland_client" / "wayland-windows"
            totals = {"alone": [0, 0, 0], "companion": [0, 0, 0]}
            with cost.WaylandWindows([str(program), "--many", str(WINDOWS)], env) as windows:
                cost.settle(clock)
                for _ in range(ROUNDS):
                    for way in totals:
                        if way == "alone":
                            figures = churn(clock, windows, seconds)
                        else:
                            companion = kwin_desktop.granted_companion(state)
                            try:
                                figures = churn(clock, windows, seconds, companion.process.pid)
                            finally:
                                companion.stop()
                        totals[way] = [a + b for a, b in zip(totals[way], figures)]
                        cost.settle(clock)
            version = cost.version([Path((state / "root").read_text()) / "kwin_wayland",
                                    "--version"])
        finally:
            kwin_desktop.stop(state)
    print(RESULT + json.dumps({"kwin": version, "totals": totals}), flush=True)


def report(name, measured):
    per = {way: (main / churned / 1e6, companion / churned / 1e6, churned)
           for way, (main, companion, churned) in measured["totals"].items()}
    alone, with_companion = per["alone"], per["companion"]
    added = with_companion[0] - alone[0]
    print(f"{measured['kwin']}: {alone[2]} windows churned alone, {with_companion[2]} beside "
          f"the companion")
    print(f"  KWin main thread per churned window: alone {alone[0]:.4f} ms, beside the "
          f"companion {with_companion[0]:.4f} ms: the companion adds {added:.4f} ms "
          f"({with_companion[0] / alone[0]:.2f}x)")
    print(f"  the companion's own CPU time per churned window: {with_companion[1]:.4f} ms")
    saving = SNAPSHOT_SAVING_MS[name]
    if added > 0:
        print(f"  one snapshot's saving ({saving} ms of KWin's main thread) pays for the "
              f"upkeep of {saving / added:.0f} churned windows")
    else:
        print("  the upkeep is below what this run can tell apart")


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
            argv = cost.debian_root.run_argv(root, [str(HERE.parent), str(build)],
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
