#!/usr/bin/env python3
"""What a snapshot costs the desktop it asks, beside each desktop's own way
of asking, on every desktop in one run.

    bench/desktop_cost.py BUILD_DIR [--counts 10 100] [--runs 100]
                          [--only NAME,...] [--root ROOT] [--guest IMAGE_DIR]

Desktops (NAME): x11 (Xvfb + openbox), sway, kwin and gnome on this machine;
trixie-sway, trixie-labwc, trixie-kwin and trixie-gnome in the Debian 13 root
ROOT (default BUILD_DIR/tests/debian-trixie/root; skipped when it is not
there); vm-hyprland and vm-wayfire (0.9) in a virtual machine booted for them
from the test suite's image IMAGE_DIR (default BUILD_DIR/tests/guest-trixie_vm;
skipped when it is not there, or QEMU is not). Each is started as the
end-to-end tests start it, with 10 and then 100 windows (--counts; native
ones on Wayland), and asked by:
  - X11: windows-list; x11-floor (x11_floor.c, the least a snapshot needs);
    wmctrl -l; xdotool getactivewindow getwindowname
  - sway: windows-list; swaymsg -t get_tree.  labwc and Wayfire:
    windows-list (they have no program of their own that lists windows).
    Hyprland: windows-list; hyprctl -j clients
  - KWin: windows-list unnamed (it loads a KWin script per snapshot);
    windows-list named by a .desktop file (the fixture's granted copy: KWin
    grants it its window list over Wayland; which way each went is checked by
    watching the bus, kwin_grant.py); krunner Match,
    KWin's own window search, one D-Bus call; and then, with the fixture's
    granted copy of windows-list-idled running through the runs and the idle
    batches alike (so that only what a snapshot adds counts), windows-list
    unnamed again, which takes the list from the companion: "list from the
    companion" (checked as above; the companion's own CPU time per snapshot
    is noted beside it, not counted to the desktop)
  - GNOME Shell: windows-list, which asks the shell itself; one gdbus call to
    the extension's GetWindows; and then, with windows-list-idled running (it
    follows the shell over the session bus), windows-list again, which takes
    the list from the companion (checked by its answer)
Every command is started directly, without a shell, RUNS times (default 100)
in rounds, the commands taking turns, each round in a different order.

Measured is CPU time the desktop spends, not the asking program's:
  - main thread: the compositor's (the X server's on X11), which draws the
    frames; the first field of /proc/PID/task/PID/schedstat, in ns
  - whole desktop: every process of it: the compositor and all it started
    (Xwayland among them), its session bus and all that bus started (and the
    stand-in system bus on GNOME); on X11 Xvfb and openbox. Each process's
    CPU clock (clock_getcpuclockid), which counts all its threads, those that
    ended included, in ns: /proc/PID/stat counts the same in 10 ms ticks, too
    coarse here, and summing the schedstat of the live threads misses the
    ended ones. A process that ends within a batch takes its time with it;
    the table says so if one did.
Before the runs the desktop is left to settle (openbox, say, goes on taking
new windows on for a while after it lists them). A batch of runs stays open
TAIL_S after its last run, so that what the desktop does after answering (a
script unloaded, a collection) counts to it. After each batch, IDLE_S of
/bin/true runs measures what the desktop spends by itself; its rate over all
those windows times the batch's length is subtracted, and the rest divided
by the runs. Printed per desktop, window count and command: those two
figures in ms per snapshot; the main thread's figure over the wall time of
one /bin/true run in the same place ("main/true"), the one figure that means
anything in the virtual machine, whose emulated CPUs run everything many
times slower than this machine's, and that compares desktops there with
those here; the mean and median wall time of a run as seen from here (it
depends on the machine's load far more than the CPU times do) and failed
runs; for KWin's granted program and the lists from the companion
also whether it met its aims (AIMS: on KWin the main thread at most 0.5 ms
with 10 windows and 1.5 ms with 100, the whole desktop at most 1 ms with 10;
on GNOME Shell 0.3 ms, 0.6 ms and 0.8 ms).

On KWin 5.27 a program named by a .desktop file costs KWin more than its
snapshot: at each connection, KWin hashes the program's executable twice
(SHA-256 of the named path and of /proc/PID/exe) before it grants anything.
"""

import argparse
import collections
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import desktop_sessions as sessions  # noqa: E402
from desktop_sessions import family, kwin_grant, load  # noqa: E402
from idle_companion import companion_answer  # noqa: E402

ROUNDS = 5
TAIL_S = 0.3
IDLE_S = 0.5
SETTLE_STEP_S = 0.25
SETTLED_SHARE = 0.01
SETTLE_MAX_S = 30
RUN_TIMEOUT_S = 60
WORKER_TIMEOUT_S = 900
KRUNNER_MATCH = ["gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/WindowsRunner",
                 "-m", "org.kde.krunner1.Match", "window"]
GET_WINDOWS = ["gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o",
               "/org/quorbelin/WindowsList1", "-m", "org.quorbelin.WindowsList1.GetWindows"]

# What a snapshot from a connection kept open may cost the desktop: (figure, windows, ms).
AIMS = {"kwin": [("main", 10, 0.5), ("whole", 10, 1.0), ("main", 100, 1.5)],
        "gnome": [("main", 10, 0.3), ("whole", 10, 0.8), ("main", 100, 0.6)]}
FROM_COMPANION = "windows-list, list from the companion"

LIBC = ctypes.CDLL(None, use_errno=True)


def process_cpu_ns(pid):
    """CPU time of process `pid`, all its threads, ended ones too; None once it is gone."""
    clock = ctypes.c_int()
    if LIBC.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        return None
    try:
        return time.clock_gettime_ns(clock.value)
    except OSError:
        return None


def main_thread_ns(pid):
    return int(Path(f"/proc/{pid}/task/{pid}/schedstat").read_text().split()[0])


class DesktopClock:
    """CPU time spent so far by a desktop: its compositor's main thread, and
    the compositor with `others` and everything they all started."""

    def __init__(self, compositor, others=()):
        self.compositor, self.roots = compositor, [compositor, *others]

    def read(self):
        processes = {pid: process_cpu_ns(pid) for pid in family(self.roots)}
        return main_thread_ns(self.compositor), {pid: ns for pid, ns in processes.items()
                                                 if ns is not None}


def spent(before, after):
    """(main thread ns, whole desktop ns, processes that ended) between two reads."""
    whole = sum(ns - before[1].get(pid, 0) for pid, ns in after[1].items())
    return after[0] - before[0], whole, len(before[1].keys() - after[1].keys())


def run_once(argv, env):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT_S).returncode


def command_batch(clock, argv, env, runs):
    """What `runs` runs of argv cost the desktop, its window's length, each
    run's seconds, failed runs."""
    before, start, seconds, failed = clock.read(), time.monotonic(), [], 0
    for _ in range(runs):
        started = time.monotonic()
        failed += run_once(argv, env) != 0
        seconds.append(time.monotonic() - started)
    time.sleep(TAIL_S)  # the window stays open for what the desktop does afterwards
    return spent(before, clock.read()), time.monotonic() - start, seconds, failed


def idle_batch(clock, env):
    """What the desktop spends by itself over IDLE_S of /bin/true runs, the
    seconds, and how many runs."""
    before, start, runs = clock.read(), time.monotonic(), 0
    while time.monotonic() - start < IDLE_S:
        run_once(["/bin/true"], env)
        runs += 1
    return spent(before, clock.read()), time.monotonic() - start, runs


def settle(clock):
    """Waits until the desktop is done with what came before (a window
    manager taking on a hundred new windows goes on for a while after they
    are listed): until it spends at most SETTLED_SHARE of a core over
    SETTLE_STEP_S, for at most SETTLE_MAX_S."""
    deadline = time.monotonic() + SETTLE_MAX_S
    while time.monotonic() < deadline:
        before = clock.read()
        time.sleep(SETTLE_STEP_S)
        if spent(before, clock.read())[1] <= SETTLED_SHARE * SETTLE_STEP_S * 1e9:
            return
    print(f"the desktop never settled in {SETTLE_MAX_S} s; measuring anyway", file=sys.stderr)


def measure(clock, programs, runs):
    """For each (label, argv, env) of programs: ms per run on the main
    thread and the whole desktop, beyond what the desktop spends by itself,
    ms of wall time per run, and failed runs."""
    totals = {label: collections.Counter() for label, _, _ in programs}
    run_seconds = {label: [] for label, _, _ in programs}
    idle = collections.Counter()
    per_round = -(-runs // ROUNDS)
    settle(clock)
    for turn in range(ROUNDS):
        for label, argv, env in programs[turn % len(programs):] + programs[:turn % len(programs)]:
            (main, whole, ended), seconds, ran, failed = command_batch(clock, argv, env, per_round)
            run_seconds[label] += ran
            totals[label].update(main=main, whole=whole, seconds=seconds, ran=sum(ran),
                                 runs=per_round, failed=failed, ended=ended)
            (main, whole, ended), seconds, true_runs = idle_batch(clock, env)
            idle.update(main=main, whole=whole, seconds=seconds, ended=ended, runs=true_runs)
    rows = []
    true_ms = idle["seconds"] / idle["runs"] * 1000  # the machine's yardstick
    for (label, _, _), total in zip(programs, totals.values()):
        by_itself = total["seconds"] / idle["seconds"]  # the desktop's own, over as long
        main_ms = (total["main"] - idle["main"] * by_itself) / total["runs"] / 1e6
        rows.append({
            "program": label, "runs": total["runs"], "failed": total["failed"],
            "main_ms": main_ms, "main_per_true": main_ms / true_ms,
            "whole_ms": (total["whole"] - idle["whole"] * by_itself) / total["runs"] / 1e6,
            "wall_ms": total["ran"] / total["runs"] * 1000,
            "median_ms": statistics.median(run_seconds[label]) * 1000,
            "ended": total["ended"] + idle["ended"]})
    return rows


def session_clock(session):
    compositor, *others = session.processes.values()
    return DesktopClock(compositor, others)


def by_count(session, programs, counts, runs):
    """measure() of programs with each count of windows open in turn."""
    clock, results = session_clock(session), {}
    for count in counts:
        with session.windows(count):
            results[count] = measure(clock, programs, runs)
    return results


def x11(build, counts, runs, scratch):
    import compare  # builds x11-floor (static): on this machine only
    floor = str(compare.build_floor(scratch))
    with sessions.x11(build, scratch) as session:
        env = session.env
        programs = [("windows-list", session.windows_list, env),
                    ("x11-floor", [floor], env),
                    ("wmctrl -l", ["wmctrl", "-l"], env),
                    ("xdotool getactivewindow getwindowname",
                     ["xdotool", "getactivewindow", "getwindowname"], env)]
        return session.label, by_count(session, programs, counts, runs)


def wlroots_desktop(kind, build, counts, runs, scratch):
    with sessions.wlroots_desktop(kind, build, scratch) as session:
        programs = [("windows-list", session.windows_list, session.env)]
        if kind == "sway":
            env = dict(session.env, SWAYSOCK=(session.state / "swaysock").read_text().strip())
            programs.append(("swaymsg -t get_tree",
                             sessions.wlroots.as_user(["swaymsg", "-t", "get_tree"]), env))
        if kind == "hyprland":
            instance = (session.state / "hyprland_instance").read_text().strip()
            env = dict(session.env, HYPRLAND_INSTANCE_SIGNATURE=instance)
            programs.append(("hyprctl -j clients",
                             sessions.wlroots.as_user(["hyprctl", "-j", "clients"]), env))
        return session.label, by_count(session, programs, counts, runs)


def kwin(build, counts, runs, scratch):
    with sessions.kwin(build, scratch) as session:
        env, unnamed = session.env, session.windows_list
        granted = sessions.kwin_desktop.granted_argv(session.state)
        unnamed_way, granted_way = ("script" if kwin_grant.uses_script(argv, env) else "granted"
                                    for argv in (unnamed, granted))
        programs = [(f"windows-list, unnamed ({unnamed_way})", unnamed, env),
                    (f"windows-list, named ({granted_way}),"
                     f" {os.path.getsize(granted[-1]) // 1024} kB", granted, env),
                    ("krunner Match", KRUNNER_MATCH, env)]
        clock, results = session_clock(session), {}
        for count in counts:
            with session.windows(count):
                for argv in (unnamed, granted):
                    lists_all(argv, env, count)
                results[count] = measure(clock, programs, runs)
                with session.companion() as companion:
                    results[count] += from_companion(clock, companion, unnamed, env, count, runs,
                                                     "kwin")
        return session.label, results


def lists_all(argv, env, count):
    listed = subprocess.run(argv, env=env, capture_output=True, timeout=RUN_TIMEOUT_S).stdout
    if listed.count(b"\n") != 3 + count:
        raise RuntimeError(f"{argv[-1]} does not list the {count} windows")


def from_companion(clock, companion, argv, env, count, runs, desktop):
    """The row of `argv` run while the companion runs, which must hand it the
    list; with what the companion itself spent per snapshot, and the
    desktop's aims."""
    lists_all(argv, env, count)
    label = FROM_COMPANION
    if b"\nwindows\n" not in companion_answer(env):
        label = "windows-list beside the companion (not from it)"
    pid = companion.process.pid
    before = process_cpu_ns(pid)
    rows = measure(clock, [(label, argv, env)], runs)
    rows[0]["companion_ms"] = (process_cpu_ns(pid) - before) / rows[0]["runs"] / 1e6
    if label == FROM_COMPANION:
        rows[0]["aims"] = desktop
    return rows


def gnome(build, counts, runs, scratch):
    with sessions.gnome(build, scratch) as session:
        env = session.env
        programs = [("windows-list, asking the shell", session.windows_list, env),
                    ("gdbus call GetWindows", GET_WINDOWS, env)]
        clock, results = session_clock(session), {}
        for count in counts:
            with session.windows(count):
                results[count] = measure(clock, programs, runs)
                with session.companion() as companion:
                    results[count] += from_companion(clock, companion, session.windows_list, env,
                                                     count, runs, "gnome")
        return session.label, results


DESKTOP_RUNS = {"x11": x11, "kwin": kwin, "gnome": gnome,
                **{kind: lambda *args, kind=kind: wlroots_desktop(kind, *args)
                   for kind in sessions.WLROOTS_STARTS}}


def worker(name, build, counts, runs):
    """Measures one desktop, in this process; prints its figures as one line."""
    sessions.stop_on_signals()  # which stop the desktop too
    with tempfile.TemporaryDirectory(prefix="windows-list-cost-") as scratch:
        os.chmod(scratch, 0o755)  # a desktop's unprivileged user reaches its folders inside
        label, results = DESKTOP_RUNS[sessions.desktop_kind(name)](build, counts, runs, scratch)
    sessions.print_result({"desktop": label, "results": results, "load": load()})


def print_table(measured):
    for count, rows in measured["results"].items():
        for row in rows:
            notes = []
            if row["failed"]:
                notes.append(f"{row['failed']} of {row['runs']} failed")
            if row["ended"]:
                notes.append(f"{row['ended']} desktop processes ended meanwhile")
            if "companion_ms" in row:
                notes.append(f"the companion {row['companion_ms']:.2f} ms")
            if "(granted)" in row["program"]:
                notes += targets("kwin", int(count), row)
            if "aims" in row:
                notes += targets(row["aims"], int(count), row)
            print(f"{measured['desktop'][:24]:<24} {count:>7} {row['program'][:38]:<38}"
                  f" {row['main_ms']:>8.2f} {row['whole_ms']:>8.2f} {row['main_per_true']:>9.2f}"
                  f" {row['wall_ms']:>8.2f} {row['median_ms']:>8.2f}  {'; '.join(notes)}",
                  flush=True)


def targets(desktop, count, row):
    """How a snapshot fares against the desktop's aims."""
    aims = [(figure, limit) for figure, windows, limit in AIMS[desktop] if windows == count]
    return [f"{figure} aim {limit} ms: {'met' if row[f'{figure}_ms'] <= limit else 'missed'}"
            for figure, limit in aims]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--counts", type=int, nargs="+", default=[10, 100])
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--only",
                        default=",".join(sessions.ALL_DESKTOPS + sessions.GUEST_DESKTOPS))
    parser.add_argument("--root", type=Path)
    parser.add_argument("--guest", type=Path)
    parser.add_argument("--worker")
    args = parser.parse_args()
    build = args.build_dir.resolve()
    if args.worker:
        worker(args.worker, build, args.counts, args.runs)
        return
    sessions.stop_on_signals()  # the running worker stops its desktop
    root = (args.root or sessions.default_root(build)).resolve()
    names = args.only.split(",")
    print(f"{os.cpu_count()} cores; load average at the start {load()}; ms per snapshot,"
          f" beyond what the desktop spends by itself, over {args.runs} runs")
    print(f"{'desktop':<24} {'windows':>7} {'program':<38} {'main':>8} {'whole':>8}"
          f" {'main/true':>9} {'wall':>8} {'median':>8}")
    on_this_machine = [name for name in names if not name.startswith("vm-")]
    for name in on_this_machine:
        if name.startswith("trixie-") and not root.is_dir():
            print(f"{name}: not measured (no Debian 13 root at {root})", flush=True)
            continue
        measure_in_worker(name, build, args, root)
    in_guest = [name for name in names if name.startswith("vm-")]
    if in_guest:
        in_virtual_machine(in_guest, build, args, root)
    print(f"load average at the end {load()}")


def measure_in_worker(name, build, args, root, guest_state=None):
    arguments = ["--runs", str(args.runs), "--counts", *map(str, args.counts)]
    measured = sessions.run_worker(__file__, name, build, arguments, root, WORKER_TIMEOUT_S,
                                   guest_state)
    if measured:
        print_table(measured)
        print(f"{'':<24} load average (1, 5, 15 minutes) as it ended: {measured['load']}")


def in_virtual_machine(names, build, args, root):
    """The vm- desktops, one after the other in one guest (it has one GPU)."""
    image = (args.guest or sessions.default_guest_image(build)).resolve()
    why_not = sessions.virtual_machine.cannot_run_here()
    if why_not is None and not (image / "image.ext4").exists():
        why_not = f"no image at {image}: the test suite makes it (trixie_vm_image)"
    if why_not:
        for name in names:
            print(f"{name}: not measured ({why_not})", flush=True)
        return
    with sessions.guest(build, image) as guest_state:
        for name in names:
            measure_in_worker(name, build, args, root, guest_state)


if __name__ == "__main__":
    main()
