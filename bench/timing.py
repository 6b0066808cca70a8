"""Timing for the comparison scripts beside this one: hyperfine's median of
each command."""

import json
import statistics
import subprocess
import tempfile
from pathlib import Path

# A desktop keeps settling for a while after its windows appear (a window
# manager decorating a thousand windows, say). The commands take turns in
# rounds so that such drift weighs on each of them alike.
ROUNDS = 5


def medians(commands, env, min_runs, warmup=5, shell=True, as_user=list, report=None):
    """Median seconds of each command, in order, over at least `min_runs` runs
    each. With `shell` each command line runs through sh, whose start-up
    hyperfine subtracts; without, each is a program started directly.
    `as_user` wraps hyperfine's own command (to run it as a desktop's user),
    and `report` is then a file path that user can write hyperfine's JSON to."""
    return [statistics.median(mine)
            for mine in run_times(commands, env, min_runs, warmup, shell, as_user, report)]


def run_times(commands, env, min_runs, warmup=5, shell=True, as_user=list, report=None,
              rounds=ROUNDS):
    """Every run's seconds of each command, as for medians(), in `rounds` rounds."""
    if report is None:
        with tempfile.TemporaryDirectory() as scratch:
            return run_times(commands, env, min_runs, warmup, shell, as_user,
                             Path(scratch) / "hyperfine.json", rounds)
    how = ["--shell", "sh"] if shell else ["-N"]
    runs = -(-min_runs // rounds)
    times = [[] for _ in commands]
    for _ in range(rounds):
        # -i: a tool that finds, say, no active window still did its work.
        subprocess.run(as_user(["hyperfine", "-i", "--warmup", str(warmup), "--runs", str(runs),
                                "--style", "none", *how, "--export-json", str(report),
                                *commands]),
                       env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # its calibration warnings, not results
        for mine, result in zip(times, json.loads(Path(report).read_text())["results"]):
            mine.extend(result["times"])
    return times
