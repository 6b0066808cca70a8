#!/usr/bin/env python3
"""Snapshots on KDE Plasma's KWin (Wayland) while windows come and go, every
way windows-list reads KWin: unnamed (a KWin script per snapshot), named by a
.desktop file that grants it KWin's window list over Wayland (the fixture's
granted copy; which way each went: kwin_grant.py), and unnamed beside the
fixture's granted copy of windows-list-idled, which holds KWin's window list
and hands it over ("beside the companion").

    bench/kwin_churn.py BUILD_DIR [COUNT] [--x11-churners N] [--unpaced]
                        [--monitor FILE] [--root ROOT]

Starts headless KWin (tests/e2e/kwin/kwin_desktop.py) with programs that open
and close windows without pause: the tests' wayland-windows (native windows)
and N window-makers (default 1) with X11 windows through Xwayland, each
waiting for its window to be mapped before the next, as applications do
(--unpaced: each making its windows without waiting at all). Then it takes
COUNT snapshots (default 1000): two thirds with the first two ways taking
turns, then the last third with the companion running; it prints for each
way how many were a full report, how many one line on standard error with
status 1 (each distinct line with its count: the desktop's answer missed the
deadline, say), and how many anything else, with the median and slowest run;
each failure also goes to standard error with its wall-clock time.
Target, paced: every snapshot a full report; unpaced: each one or the other.

KWin takes each X11 window on in round trips to Xwayland and answers nothing
else meanwhile: the slowest snapshots are those that wait for it.
--monitor FILE records the session bus (dbus-monitor) into FILE, to see when
KWin answered what. --root ROOT runs it all in a Debian root
(tests/e2e/debian_root.py), on that root's KWin.
"""

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "kwin")]
import debian_root  # noqa: E402
import kwin_desktop  # noqa: E402
import kwin_grant  # noqa: E402
from helper_process import HelperProcess  # noqa: E402
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402


HEAD = re.compile(rb"Quorbelin Drovenik\nIdle time: (0|[1-9][0-9]*)\nFront;Title;\n")


def snapshot(argv, env):
    """(seconds, what it was: "full" or "one line" or "other", the line said)."""
    start = time.monotonic()
    run = subprocess.run(argv, env=env, capture_output=True, timeout=60)
    seconds = time.monotonic() - start
    said = run.stderr.decode(errors="replace")
    if run.returncode == 0 and not said and HEAD.match(run.stdout):
        return seconds, "full", ""
    if run.returncode == 1 and not run.stdout and said.count("\n") == 1 and said.endswith("\n"):
        kind = "one line"
    else:
        kind = "other"
    # When, to find it in the bus's traffic.
    print(f"{time.time():.3f} {seconds:.3f} s: {run.returncode} {said.strip()!r}",
          file=sys.stderr)
    return seconds, kind, said.strip()


def snapshots(programs, env, count):
    """Each program's runs (argv each), the programs taking turns."""
    runs = [[] for _ in programs]
    for n in range(count):
        runs[n % len(programs)].append(snapshot(programs[n % len(programs)], env))
    return runs


def bench(build_dir, count, monitor_file, x11_churners, unpaced):
    with tempfile.TemporaryDirectory() as scratch:
        state = Path(scratch) / "kwin"
        kwin_desktop.start(state, grants=[("--granted", build_dir / "windows-list"),
                                          ("--granted-idled", build_dir / "windows-list-idled")])
        monitor = None
        try:
            env = kwin_desktop.session_env(state)
            unnamed, granted = [str(build_dir / "windows-list")], kwin_desktop.granted_argv(state)
            unnamed_way, granted_way = ("script" if kwin_grant.uses_script(argv, env)
                                        else "granted" for argv in (unnamed, granted))
            if monitor_file:
                monitor = subprocess.Popen(["dbus-monitor", "--session"], env=env,
                                           stdout=open(monitor_file, "wb"))
            e2e = build_dir / "tests" / "e2e"
            native = WaylandWindows([str(e2e / "wayland_client" / "wayland-windows"), "--churn"],
                                    env)
            churn = "churn" if unpaced else "paced-churn"
            x11 = [HelperProcess([str(build_dir / "tests" / "window-maker"), churn],
                                 kwin_desktop.x11_env(state)) for _ in range(x11_churners)]
            try:
                unnamed_runs, granted_runs = snapshots([unnamed, granted], env, count * 2 // 3)
                with kwin_desktop.granted_companion(state):
                    companion_way = ("script" if kwin_grant.uses_script(unnamed, env)
                                     else "the list from it")
                    companion_runs, = snapshots([unnamed], env, count - count * 2 // 3)
                return {f"unnamed, {unnamed_way}": unnamed_runs,
                        f"named, {granted_way}": granted_runs,
                        f"unnamed beside the companion, {companion_way}": companion_runs}
            finally:
                for churner in x11:
                    churner.close()
                native.close()
        finally:
            if monitor is not None:
                monitor.terminate()
                monitor.wait()
            kwin_desktop.stop(state)


def summary(label, runs):
    kinds = collections.Counter(kind for _, kind, _ in runs)
    lines = collections.Counter(said for _, kind, said in runs if kind != "full")
    times = sorted(seconds for seconds, _, _ in runs)
    print(f"windows-list, {label}: {len(runs)} snapshots: {kinds['full']} full reports,"
          f" {kinds['one line']} one line on stderr, {kinds['other']} other;"
          f" median {statistics.median(times) * 1000:.1f} ms, slowest {times[-1] * 1000:.0f} ms")
    for said, times_seen in lines.most_common():
        print(f"  {times_seen} x {said}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("count", type=int, nargs="?", default=1000)
    parser.add_argument("--monitor")
    parser.add_argument("--x11-churners", type=int, default=1)
    parser.add_argument("--unpaced", action="store_true")
    parser.add_argument("--root", type=Path)
    args = parser.parse_args()
    build_dir = args.build_dir.resolve()
    if args.root:
        here = Path(__file__).resolve()
        argv = ["/usr/bin/python3", str(here), str(build_dir), str(args.count),
                "--x11-churners", str(args.x11_churners)]
        if args.unpaced:
            argv.append("--unpaced")
        if args.monitor:
            argv += ["--monitor", str(Path(args.monitor).resolve())]
        os.execvp("unshare", debian_root.run_argv(args.root.resolve(),
                                                  [str(here.parent.parent), str(build_dir)], argv))
    print(f"{'unpaced' if args.unpaced else 'paced'} X11 churn, {args.x11_churners} maker(s);"
          f" load average at the start {os.getloadavg()[0]:.1f}", flush=True)
    for label, runs in bench(build_dir, args.count, args.monitor, args.x11_churners,
                             args.unpaced).items():
        summary(label, runs)


if __name__ == "__main__":
    main()
