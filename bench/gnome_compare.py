#!/usr/bin/env python3
"""Times windows-list on GNOME Shell (Wayland) against the two gdbus calls
that fetch the same facts.

    bench/gnome_compare.py BUILD_DIR [COUNT ...]    (default counts: 10 100)

Starts headless GNOME Shell with the build's extension installed (see
tests/e2e/gnome/gnome_desktop.py), opens COUNT native windows, and times with
hyperfine:
  - windows-list
  - sh -c 'gdbus call ... GetIdletime; gdbus call ... GetWindows'
It prints the median of each and windows-list's share of the other's time.
BUILD_DIR needs the tests built (native-windows); a Release build is best.
"""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e" / "gnome"))
import gnome_desktop  # noqa: E402

GDBUS_PAIR = (
    "gdbus call --session -d org.gnome.Mutter.IdleMonitor -o /org/gnome/Mutter/IdleMonitor/Core"
    " -m org.gnome.Mutter.IdleMonitor.GetIdletime;"
    " gdbus call --session -d org.gnome.Shell -o /org/quorbelin/WindowsList1"
    " -m org.quorbelin.WindowsList1.GetWindows")


def medians(commands, env):
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["hyperfine", "--warmup", "5", "--min-runs", "30", "--style", "none",
                        "--shell", "sh", "--export-json", report.name, *commands],
                       env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # its calibration warnings, not results
        results = json.load(open(report.name))["results"]
    return [result["median"] for result in results]


class NativeWindows:
    """The tests' window helper, kept open while the counts are timed."""

    def __init__(self, build_dir, env):
        self.process = subprocess.Popen([str(build_dir / "tests" / "e2e" / "gnome" /
                                             "native-windows")],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.expect("ready")
        self.count = 0

    def expect(self, answer):
        line = self.process.stdout.readline().strip()
        if line != answer:
            raise RuntimeError(f"native-windows: {line!r} instead of {answer!r}")

    def open_up_to(self, count):
        for n in range(self.count, count):
            self.process.stdin.write(f"open w{n} {f'window {n}'.encode().hex()}\n")
            self.process.stdin.flush()
            self.expect(f"opened w{n}")
        self.count = max(self.count, count)

    def close(self):
        self.process.communicate("quit\n", timeout=60)


def main():
    build_dir = Path(sys.argv[1]).resolve()
    counts = sorted(int(n) for n in sys.argv[2:]) or [10, 100]
    print(f"{'windows':>8} {'windows-list':>13} {'two gdbus calls':>16} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as state:
        try:
            gnome_desktop.start(state, build_dir)
            env = gnome_desktop.client_env(state)
            windows = NativeWindows(build_dir, env)
            try:
                for count in counts:
                    windows.open_up_to(count)
                    ours, gdbus = medians([f"{build_dir / 'windows-list'} > /dev/null",
                                           f"{{ {GDBUS_PAIR}; }} > /dev/null"], env)
                    print(f"{count:>8} {ours * 1000:>10.2f} ms {gdbus * 1000:>13.2f} ms"
                          f" {ours / gdbus:>7.3f}", flush=True)
            finally:
                windows.close()
        finally:
            gnome_desktop.stop(state)


if __name__ == "__main__":
    main()
