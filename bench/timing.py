"""Timing for the comparison scripts beside this one: hyperfine's median of
each command."""

import json
import subprocess
import tempfile
from pathlib import Path


def medians(commands, env, min_runs, warmup=5, shell=True, as_user=list, report=None):
    """Median seconds of each command, in order. With `shell` each command line
    runs through sh, whose start-up hyperfine subtracts; without, each is a
    program started directly. `as_user` wraps hyperfine's own command (to run
    it as a desktop's user), and `report` is then a file path that user can
    write hyperfine's JSON to."""
    if report is None:
        with tempfile.TemporaryDirectory() as scratch:
            return medians(commands, env, min_runs, warmup, shell, as_user,
                           Path(scratch) / "hyperfine.json")
    how = ["--shell", "sh"] if shell else ["-N"]
    subprocess.run(as_user(["hyperfine", "--warmup", str(warmup), "--min-runs", str(min_runs),
                            "--style", "none", *how, "--export-json", str(report), *commands]),
                   env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)  # its calibration warnings, not results
    return [result["median"] for result in json.loads(Path(report).read_text())["results"]]
