#!/usr/bin/env python3
"""Whether a day of snapshots makes the desktop grow: the resident memory of
each desktop's processes across many snapshots, on every desktop in one run.

    bench/desktop_soak.py BUILD_DIR [--snapshots 5000] [--every 1000]
                          [--warm-up 300] [--windows 10] [--only NAME,...]
                          [--root ROOT] [--readings]

Desktops (NAME) as in desktop_cost.py: x11 (Xvfb + openbox), sway, kwin and
gnome on this machine; trixie-sway, trixie-labwc, trixie-kwin and
trixie-gnome in the Debian 13 root ROOT (default
BUILD_DIR/tests/debian-trixie/root; skipped when it is not there). Each is
started as the end-to-end tests start it (desktop_sessions.py), with WINDOWS
windows open (native ones on Wayland), and windows-list-idled is started in
it as a session starts it (on KWin the fixture's granted copy, which holds
KWin's window list). Where the companion ends at once (on X11, and on any
desktop it does not serve) the desktop is measured without it, and the
output says so with the companion's own line.

windows-list then runs WARM_UP times, one run after another, and then
SNAPSHOTS times. Before the warm-up, after it and every EVERY snapshots, the
VmRSS in /proc/PID/status of every process of the desktop is read: the
compositor and everything it started (Xwayland among them), its session bus
and what that started (and the stand-in system bus on GNOME), on X11 Xvfb
and openbox, each with the processes of its session (where the services a
bus starts end up); and the companion. Printed per desktop and process, in MB:
before the warm-up, at the start (after it), at the end, the peak of the
readings and VmHWM (the peak of the process's life, its start-up included);
then the growth per 1,000 snapshots in kB: the least-squares slope through
the readings from the start on, with its standard error. A straight-line
leak has a slope many times its error; memory that a collector gives back
now and then, a slope near its error. --readings prints every reading too.
"""

import argparse
import contextlib
import math
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import desktop_cost as cost  # noqa: E402  (how a run is started)
import desktop_sessions as sessions  # noqa: E402

# A worker's time limit: its start-up and stop, and each run at most this long on average.
WORKER_BASE_S = 600
WORKER_PER_RUN_S = 0.25
COMPANION = "windows-list-idled"
INTERPRETERS = {"gjs", "python3", "perl", "sh", "bash"}


def status_of(pid):
    """Name, VmRSS and VmHWM (kB) of a process; None once it is gone (or a zombie)."""
    try:
        lines = Path(f"/proc/{pid}/status").read_text().splitlines()
        argv = Path(f"/proc/{pid}/cmdline").read_bytes().rstrip(b"\0").split(b"\0")
    except OSError:
        return None
    fields = dict(line.split(":", 1) for line in lines if ":" in line)
    if "VmRSS" not in fields:
        return None
    return {"name": program_name(argv) or fields["Name"].strip(),
            "rss": int(fields["VmRSS"].split()[0]), "hwm": int(fields["VmHWM"].split()[0])}


def program_name(argv):
    """The program's name (the status's Name is cut at 15 characters), and
    for an interpreter the script's."""
    names = [Path(os.fsdecode(argument)).name for argument in argv if argument]
    if not names:
        return None
    return f"{names[0]} {names[-1]}" if names[0] in INTERPRETERS and len(names) > 1 else names[0]


def label(role, name):
    """A process named by its role in the desktop, and what it is where that says more."""
    if role is None or role.startswith(name):
        return role or name
    return f"{role} ({name})"


class Readings:
    """The memory of the processes descended from `roots` ({role: PID}),
    read at chosen moments: {PID: {"name", "rank", "rss": [[snapshots, kB]...],
    "hwm"}}; rank: the place of the root in `roots`, after them those they started."""

    def __init__(self, roots):
        self.roots, self.processes = roots, {}
        self.roles = {pid: (rank, role) for rank, (role, pid) in enumerate(roots.items())}

    def read(self, snapshots):
        for pid in sessions.family(self.roots.values(), with_sessions=True):
            status = status_of(pid)
            if status is None:
                continue
            rank, role = self.roles.get(pid, (len(self.roots), None))
            entry = self.processes.setdefault(str(pid), {
                "name": label(role, status["name"]), "rank": rank, "rss": []})
            entry["rss"].append([snapshots, status["rss"]])
            entry["hwm"] = status["hwm"]


def snapshots(session, runs):
    """Runs windows-list `runs` times, one after another; how many failed."""
    return sum(cost.run_once(session.windows_list, session.env) != 0 for _ in range(runs))


def rows_listed(session):
    run = subprocess.run(session.windows_list, env=session.env, capture_output=True,
                         timeout=cost.RUN_TIMEOUT_S)
    return run.stdout.count(b"\n") - 3 if run.returncode == 0 else None


@contextlib.contextmanager
def companion_running(session):
    """The companion and what to say of it; None where it ended at once."""
    try:
        companion = session.companion()
    except (RuntimeError, TimeoutError) as ended:
        yield None, f"not running, measured without it ({ended})"
        return
    with companion:
        yield companion, "running"


def soak(session, companion, options):
    roots = dict(session.processes)
    if companion:
        roots[COMPANION] = companion.process.pid
    readings = Readings(roots)
    readings.read(-options.warm_up)
    start = time.monotonic()
    failed = snapshots(session, options.warm_up)
    readings.read(0)
    warmed = time.monotonic()
    done = 0
    while done < options.snapshots:
        step = min(options.every, options.snapshots - done)
        failed += snapshots(session, step)
        done += step
        readings.read(done)
    return {"processes": readings.processes, "failed": failed,
            "warm_up_s": warmed - start, "soak_s": time.monotonic() - warmed}


def worker(name, build, options):
    """Soaks one desktop, in this process; prints its figures as one line."""
    sessions.stop_on_signals()  # which stop the desktop and the companion too
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="windows-list-soak-") as scratch:
        os.chmod(scratch, 0o755)  # a desktop's unprivileged user reaches its folders inside
        with sessions.start(name, build, scratch) as session:
            started = time.monotonic()
            with session.windows(options.windows), companion_running(session) as (companion, said):
                figures = {"listed": rows_listed(session), "asks": session.asks()}
                figures.update(soak(session, companion, options))
                if companion and not companion.running():
                    said = f"ended during the soak, status {companion.process.returncode}"
    figures.update(desktop=session.label, companion=said, start_s=started - began,
                   total_s=time.monotonic() - began, load=sessions.load())
    sessions.print_result(figures)


def slope(points):
    """The least-squares slope through (x, y) points and its standard error
    (None where too few points tell it)."""
    n = len(points)
    if n < 2:
        return None, None
    mean_x, mean_y = (sum(p[i] for p in points) / n for i in (0, 1))
    sxx = sum((x - mean_x) ** 2 for x, _ in points)
    if sxx == 0:
        return None, None
    fitted = sum((x - mean_x) * (y - mean_y) for x, y in points) / sxx
    if n < 3:
        return fitted, None
    residues = sum((y - mean_y - fitted * (x - mean_x)) ** 2 for x, y in points)
    return fitted, math.sqrt(residues / (n - 2) / sxx)


def mb(kb):
    return f"{kb / 1024:8.1f}" if kb is not None else f"{'-':>8}"


def process_row(entry, options):
    rss = entry["rss"]
    at = dict((x, y) for x, y in rss)
    soaked = [(x, y) for x, y in rss if x >= 0]
    growth, error = slope(soaked)
    notes = []
    if rss[0][0] > -options.warm_up:
        notes.append(f"from snapshot {rss[0][0]} on")
    if rss[-1][0] < options.snapshots:
        notes.append(f"gone after snapshot {rss[-1][0]}")
    trend = f"{growth * 1000:+10.0f} ± {error * 1000:<6.0f}" if error is not None else (
        f"{growth * 1000:+10.0f}{'':9}" if growth is not None else f"{'-':>10}{'':9}")
    return (f"  {entry['name'][:34]:<34}{mb(at.get(-options.warm_up))}{mb(at.get(0))}"
            f"{mb(rss[-1][1])}{mb(max(y for _, y in rss))}{mb(entry['hwm'])}  {trend}"
            f"{'  ' + '; '.join(notes) if notes else ''}")


def print_desktop(measured, options):
    per_run_ms = ((measured["warm_up_s"] + measured["soak_s"])
                  / (options.warm_up + options.snapshots) * 1000)
    listed = measured["listed"]
    print(f"{measured['desktop']}: {options.windows} windows open, windows-list lists "
          f"{listed if listed is not None else 'none (its first run failed)'}"
          f"{'; ' + measured['asks'] if measured['asks'] else ''}; the companion "
          f"{measured['companion']}")
    print(f"  {options.snapshots} snapshots after {options.warm_up} to warm up, "
          f"{measured['failed']} failed; {per_run_ms:.1f} ms a snapshot; start-up "
          f"{measured['start_s']:.1f} s, warm-up {measured['warm_up_s']:.0f} s, soak "
          f"{measured['soak_s']:.0f} s, in all {measured['total_s']:.0f} s; load as it ended "
          f"{measured['load']}")
    print(f"  {'process':<34}{'before':>8}{'start':>8}{'end':>8}{'peak':>8}{'VmHWM':>8}"
          f"  {'kB per 1,000 snapshots'}")
    for entry in sorted(measured["processes"].values(), key=lambda e: (e["rank"], e["name"])):
        print(process_row(entry, options))
        if options.readings:
            print(f"  {'':<34}" + " ".join(f"{x}:{y / 1024:.1f}" for x, y in entry["rss"]))
    sys.stdout.flush()


def program_commit():
    """The commit of the source tree the benchmark runs from, and whether it has changes."""
    def git(*args):
        return subprocess.run(["git", "-C", str(HERE.parent), *args], capture_output=True,
                              text=True).stdout.strip()

    commit = git("rev-parse", "--short", "HEAD") or "?"
    return commit + (" with uncommitted changes" if git("status", "--porcelain") else "")


def worker_arguments(options):
    return ["--snapshots", str(options.snapshots), "--every", str(options.every),
            "--warm-up", str(options.warm_up), "--windows", str(options.windows)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--snapshots", type=int, default=5000)
    parser.add_argument("--every", type=int, default=1000)
    parser.add_argument("--warm-up", type=int, default=300)
    parser.add_argument("--windows", type=int, default=10)
    parser.add_argument("--only", default=",".join(sessions.ALL_DESKTOPS))
    parser.add_argument("--root", type=Path)
    parser.add_argument("--readings", action="store_true")
    parser.add_argument("--worker")
    options = parser.parse_args()
    build = options.build_dir.resolve()
    if options.worker:
        worker(options.worker, build, options)
        return
    sessions.stop_on_signals()  # the running worker stops its desktop
    root = (options.root or sessions.default_root(build)).resolve()
    timeout = WORKER_BASE_S + (options.warm_up + options.snapshots) * WORKER_PER_RUN_S
    print(f"windows-list and windows-list-idled of {build} (source: commit {program_commit()});"
          f" {os.cpu_count()} cores; load average at the start {sessions.load()};"
          f" resident memory in MB, growth per 1,000 snapshots from the start on (slope ± its"
          f" standard error)", flush=True)
    for name in options.only.split(","):
        if name.startswith("trixie-") and not root.is_dir():
            print(f"{name}: not measured (no Debian 13 root at {root})", flush=True)
            continue
        measured = sessions.run_worker(__file__, name, build, worker_arguments(options), root,
                                       timeout)
        if measured:
            print_desktop(measured, options)
    print(f"load average at the end {sessions.load()}")


if __name__ == "__main__":
    main()
