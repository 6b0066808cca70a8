#!/usr/bin/env python3
"""What windows-list-idled costs, on headless sway.

    bench/idled_compare.py BUILD_DIR [COUNT ...]    (default counts: 10 100)

For each count it starts a headless sway as sway_compare.py does, maps COUNT
native toplevels, and times windows-list with hyperfine with the companion
running and without it, in turns (five rounds each, the companion started
and stopped between them), so that both are measured in one run on the same
desktop. It prints both medians and the difference (the aim: at most
+0.3 ms), and the CPU time a run uses (user + system, hyperfine's mean),
which a machine busy with other work disturbs less than the wall time.

Then the companion's own footprint, from /proc: its resident memory (VmHWM,
the peak; the aim: at most 2 MB) and the CPU time it used (schedstat, in
nanoseconds, rather than the 10 ms ticks of stat) and the times it woke up
(context switches) over a minute without input and over a minute of steady
input (sway's cursor moved every 100 ms); the aim: at most 10 ms each.
"""

import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from timing import run_times

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "wayland")]
import wlroots_desktops as wlroots  # noqa: E402
from idle_companion import Companion, socket_path  # noqa: E402
from wlroots_windows import WlrootsWindows  # noqa: E402

ROUNDS = 5
MINUTE = 60


def start_companion(state, program):
    env = wlroots.wayland_env(state)
    return Companion(wlroots.as_user([program]), env,
                     socket_path(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))


def timed(state, command):
    """The seconds of each run of `command`, and the mean CPU seconds of a run."""
    env = wlroots.wayland_env(state)
    report = wlroots.private_dir(state) / "home" / "hyperfine.json"
    times = run_times([command], env, 300 // ROUNDS, shell=False, as_user=wlroots.as_user,
                      report=report, rounds=1)[0]
    result = json.loads(report.read_text())["results"][0]
    return times, result["user"] + result["system"]


def with_and_without(state, windows_list, idled):
    """Median seconds of windows-list with the companion running and without,
    and the mean CPU seconds of a run with and without."""
    with_times, without_times, with_cpu, without_cpu = [], [], [], []
    for _ in range(ROUNDS):
        with start_companion(state, idled):
            times, cpu = timed(state, windows_list)
            with_times += times
            with_cpu.append(cpu)
        times, cpu = timed(state, windows_list)
        without_times += times
        without_cpu.append(cpu)
    return (statistics.median(with_times), statistics.median(without_times),
            statistics.mean(with_cpu), statistics.mean(without_cpu))


def usage(pid):
    """CPU nanoseconds, context switches, peak resident kB of process `pid`."""
    cpu_ns = int(Path(f"/proc/{pid}/schedstat").read_text().split()[0])
    status = dict(line.split(":", 1) for line in Path(f"/proc/{pid}/status").read_text()
                  .splitlines())
    switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
    return cpu_ns, switches, int(status["VmHWM"].split()[0])


def footprint(state, idled):
    """(CPU ms, wake-ups) over a minute idle and a minute of input, and peak RSS in kB."""
    env = dict(wlroots.base_env(state), SWAYSOCK=(Path(state) / "swaysock").read_text().strip())
    with start_companion(state, idled) as companion:
        pid = companion.process.pid
        before = usage(pid)
        time.sleep(MINUTE)  # the minute without input that is measured
        idle = usage(pid)
        # Steady input: the cursor back and forth every 100 ms, through one swaymsg each.
        deadline, step = time.monotonic() + MINUTE, 1
        while time.monotonic() < deadline:
            subprocess.run(wlroots.as_user(["swaymsg", "--", "seat", "seat0", "cursor", "move",
                                            str(step), str(step)]),
                           env=env, stdout=subprocess.DEVNULL, check=True)
            step = -step
            time.sleep(0.1)
        busy = usage(pid)
    return ((idle[0] - before[0]) / 1e6, idle[1] - before[1],
            (busy[0] - idle[0]) / 1e6, busy[1] - idle[1], busy[2])


def main():
    build_dir = Path(sys.argv[1]).resolve()
    counts = [int(n) for n in sys.argv[2:]] or [10, 100]
    print(f"{'windows':>8} {'with companion':>15} {'without':>10} {'difference':>11}"
          f" {'CPU with':>9} {'CPU without':>12} {'difference':>11}")
    with tempfile.TemporaryDirectory() as state:
        try:
            wlroots.start_sway(state)
            windows_list = wlroots.install_for_user(state, build_dir / "windows-list")
            idled = wlroots.install_for_user(state, build_dir / "windows-list-idled")
            wayland_windows = wlroots.install_for_user(
                state, build_dir / "tests" / "e2e" / "wayland_client" / "wayland-windows")
            for count in counts:
                with WlrootsWindows(state, wayland_windows, [b"--many", str(count).encode()]):
                    on, off, cpu_on, cpu_off = with_and_without(state, windows_list, idled)
                print(f"{count:>8} {on * 1000:>12.2f} ms {off * 1000:>7.2f} ms"
                      f" {(on - off) * 1000:>+8.2f} ms {cpu_on * 1000:>6.2f} ms"
                      f" {cpu_off * 1000:>9.2f} ms {(cpu_on - cpu_off) * 1000:>+8.2f} ms",
                      flush=True)
            idle_ms, idle_wakes, input_ms, input_wakes, rss_kb = footprint(state, idled)
        finally:
            wlroots.stop(state)
    print(f"windows-list-idled: peak resident memory {rss_kb} kB; CPU time over a minute"
          f" without input {idle_ms:.3f} ms ({idle_wakes} wake-ups), over a minute of steady"
          f" input {input_ms:.3f} ms ({input_wakes} wake-ups)")


if __name__ == "__main__":
    main()
