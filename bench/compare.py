#!/usr/bin/env python3
"""Times windows-list against other ways of taking the same snapshot.

    bench/compare.py BUILD_DIR [--libc-build LIBC_BUILD_DIR] [COUNT ...]
                                              (default counts: 10 200 1000)

For each count it starts Xvfb with openbox, makes COUNT windows, waits until
the window manager lists them all, and times with hyperfine:
  - windows-list
  - x11-floor: x11_floor.c beside this script, built static; the least work a
    correct snapshot does, as a yardstick (targets: windows-list at most 1.25x
    its time at 10 windows, 1.1x at 200 and 1000)
  - wmctrl -l (reports less: no idle time, no front mark)
  - wmctrl -l; xprintidle; xdotool getactivewindow (about the same facts)
  - with --libc-build, the windows-list of a build made with
    -DWINDOWS_LIST_STATIC=OFF, which loads the C library at start: what
    linking it in too saves
It prints the median of each and windows-list's share of the others' time,
then the page faults of a run of windows-list and of x11-floor (medians of 50
runs each, from wait4): a figure that, unlike the times, does not move with
the load of a shared machine.
"""

import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from timing import medians

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import desktops  # noqa: E402
from helper_process import HelperProcess  # noqa: E402


HERE = Path(__file__).resolve().parent


def build_floor(out_dir):
    floor = Path(out_dir) / "x11-floor"
    libs = subprocess.run(["pkg-config", "--static", "--libs", "xcb", "xcb-screensaver"],
                          check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-static", "-o", str(floor), str(HERE / "x11_floor.c"), *libs],
                   check=True, stderr=subprocess.DEVNULL)  # static glibc's NSS warnings
    return floor


def page_faults(program, env, runs=50):
    """Median page faults of a run of `program`."""
    faults = []
    for _ in range(runs):
        process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(process.pid, 0)
        faults.append(usage.ru_minflt + usage.ru_majflt)
    return statistics.median(faults)


def bench(build_dir, floor, count, libc_build=None):
    with tempfile.TemporaryDirectory() as state:
        desktops.start_x(state, "openbox")
        try:
            env = desktops.x_env(state)
            with HelperProcess([str(build_dir / "tests" / "window-maker"), "many", str(count)],
                               env):
                programs = [str(build_dir / "windows-list"), str(floor)]
                if libc_build:
                    programs.append(str(libc_build / "windows-list"))
                tools = [
                    "wmctrl -l > /dev/null",
                    "{ wmctrl -l; xprintidle; xdotool getactivewindow; } > /dev/null",
                ]
                # Programs are timed without a shell (their output goes to
                # /dev/null); pipelines of tools need one.
                times = medians(programs, env, 300, shell=False) + medians(tools, env, 30)
                return times, [page_faults(program, env) for program in programs[:2]]
        finally:
            desktops.stop_x(state)


def main():
    args = sys.argv[1:]
    build_dir = Path(args.pop(0)).resolve()
    libc_build = None
    if args[:1] == ["--libc-build"]:
        libc_build = Path(args[1]).resolve()
        args = args[2:]
    counts = [int(n) for n in args] or [10, 200, 1000]
    with tempfile.TemporaryDirectory() as scratch:
        floor = build_floor(scratch)
        libc_head = f" {'libc loaded':>12} {'to libc':>8}" if libc_build else ""
        print(f"{'windows':>8} {'windows-list':>13} {'x11-floor':>10} {'wmctrl -l':>10}"
              f" {'wmctrl+idle+active':>19} {'to floor':>9} {'to wmctrl':>10} {'to trio':>8}"
              + libc_head + f" {'faults':>7} {'floor':>6}")
        for count in counts:
            times, faults = bench(build_dir, floor, count, libc_build)
            ours, least, wmctrl, trio = times[0], times[1], times[-2], times[-1]
            libc = (f" {times[2] * 1000:>9.2f} ms {ours / times[2]:>8.3f}"
                    if libc_build else "")
            print(f"{count:>8} {ours * 1000:>10.2f} ms {least * 1000:>7.2f} ms"
                  f" {wmctrl * 1000:>7.2f} ms {trio * 1000:>16.2f} ms {ours / least:>9.3f}"
                  f" {ours / wmctrl:>10.3f} {ours / trio:>8.3f}" + libc
                  + f" {faults[0]:>7.0f} {faults[1]:>6.0f}", flush=True)


if __name__ == "__main__":
    main()
