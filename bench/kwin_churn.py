#!/usr/bin/env python3
"""Snapshots on KDE Plasma's KWin (Wayland) while windows come and go.

    bench/kwin_churn.py BUILD_DIR [COUNT] [--x11-churners N] [--monitor FILE]

Starts headless KWin (tests/e2e/kwin/kwin_desktop.py) with programs that open
and close windows without pause: the tests' wayland-windows (native windows)
and N window-makers (default 1) with X11 windows through Xwayland, each
waiting for its window to be mapped before the next, as applications do.
Then it takes COUNT snapshots (default 1000) one after another and prints how
many failed, each distinct message with its count, and the median and slowest
run; each failure also goes to standard error with its wall-clock time.
Target: no failures.

KWin takes each X11 window on in round trips to Xwayland and answers nothing
else meanwhile: the slowest snapshots are those that wait for it.
--monitor FILE records the session bus (dbus-monitor) into FILE, to see when
KWin answered what.
"""

import argparse
import collections
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "kwin")]
import kwin_desktop  # noqa: E402
from helper_process import HelperProcess  # noqa: E402
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402


def snapshots(windows_list, env, count):
    """(seconds, status, standard error) of each run."""
    runs = []
    for _ in range(count):
        start = time.monotonic()
        run = subprocess.run([windows_list], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, timeout=60)
        runs.append((time.monotonic() - start, run.returncode, run.stderr.decode().strip()))
        if run.returncode != 0:  # when, to find it in the bus's traffic
            print(f"{time.time():.3f} {runs[-1][0]:.3f} s: {runs[-1][2]}", file=sys.stderr)
    return runs


def bench(build_dir, count, monitor_file, x11_churners):
    with tempfile.TemporaryDirectory() as state:
        kwin_desktop.start(state)
        monitor = None
        try:
            env = kwin_desktop.session_env(state)
            if monitor_file:
                monitor = subprocess.Popen(["dbus-monitor", "--session"], env=env,
                                           stdout=open(monitor_file, "wb"))
            e2e = build_dir / "tests" / "e2e"
            native = WaylandWindows([str(e2e / "wayland_client" / "wayland-windows"), "--churn"],
                                    env)
            x11 = [HelperProcess([str(build_dir / "tests" / "window-maker"), "paced-churn"],
                                 kwin_desktop.x11_env(state)) for _ in range(x11_churners)]
            try:
                return snapshots(str(build_dir / "windows-list"), env, count)
            finally:
                for churner in x11:
                    churner.close()
                native.close()
        finally:
            if monitor is not None:
                monitor.terminate()
                monitor.wait()
            kwin_desktop.stop(state)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("count", type=int, nargs="?", default=1000)
    parser.add_argument("--monitor")
    parser.add_argument("--x11-churners", type=int, default=1)
    args = parser.parse_args()
    runs = bench(args.build_dir.resolve(), args.count, args.monitor, args.x11_churners)
    failures = collections.Counter(error for _, status, error in runs if status != 0)
    times = sorted(seconds for seconds, _, _ in runs)
    print(f"{len(runs)} snapshots during churn: {sum(failures.values())} failed; "
          f"median {statistics.median(times) * 1000:.1f} ms, slowest {times[-1] * 1000:.0f} ms")
    for error, times_seen in failures.most_common():
        print(f"  {times_seen} x {error}")


if __name__ == "__main__":
    main()
