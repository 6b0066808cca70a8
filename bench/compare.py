#!/usr/bin/env python3
"""Times windows-list against other ways of taking the same snapshot.

    bench/compare.py BUILD_DIR [COUNT ...]    (default counts: 10 200 1000)

For each count it starts Xvfb with openbox, makes COUNT windows, waits until
the window manager lists them all, and times with hyperfine:
  - windows-list
  - wmctrl -l (reports less: no idle time, no front mark)
  - wmctrl -l; xprintidle; xdotool getactivewindow (about the same facts)
It prints the median of each and windows-list's share of the others' time.
"""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import desktops  # noqa: E402


def medians(commands, env):
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["hyperfine", "--warmup", "5", "--min-runs", "30", "--style", "none",
                        "--shell", "sh", "--export-json", report.name, *commands],
                       env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # its calibration warnings, not results
        results = json.load(open(report.name))["results"]
    return [result["median"] for result in results]


def bench(build_dir, count):
    with tempfile.TemporaryDirectory() as state:
        desktops.start_x(state, "openbox")
        try:
            env = desktops.x_env(state)
            maker = subprocess.Popen([str(build_dir / "tests" / "window-maker"), "many",
                                      str(count)], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
            try:
                if maker.stdout.readline().strip() != b"ready":
                    raise RuntimeError("window-maker did not get ready")
                commands = [
                    f"{build_dir / 'windows-list'} > /dev/null",
                    "wmctrl -l > /dev/null",
                    "{ wmctrl -l; xprintidle; xdotool getactivewindow; } > /dev/null",
                ]
                return medians(commands, env)
            finally:
                maker.communicate(b"quit\n", timeout=60)
        finally:
            desktops.stop_x(state)


def main():
    build_dir = Path(sys.argv[1]).resolve()
    counts = [int(n) for n in sys.argv[2:]] or [10, 200, 1000]
    print(f"{'windows':>8} {'windows-list':>13} {'wmctrl -l':>10} {'wmctrl+idle+active':>19}"
          f" {'ratio to wmctrl':>16} {'ratio to trio':>14}")
    for count in counts:
        ours, wmctrl, trio = bench(build_dir, count)
        print(f"{count:>8} {ours * 1000:>10.2f} ms {wmctrl * 1000:>7.2f} ms {trio * 1000:>16.2f} ms"
              f" {ours / wmctrl:>16.3f} {ours / trio:>14.3f}", flush=True)


if __name__ == "__main__":
    main()
