#!/usr/bin/env python3
"""Times windows-list on KDE Plasma's KWin (Wayland) against KWin's own
window search over D-Bus.

    bench/kwin_compare.py BUILD_DIR [COUNT ...]    (default counts: 10 100)

For each count it starts headless KWin (tests/e2e/kwin/kwin_desktop.py), maps
COUNT native Wayland windows with the tests' wayland-windows and times with
hyperfine, each program started directly:
  - windows-list, which loads, runs and unloads a KWin script per snapshot
  - gdbus call ... org.kde.krunner1.Match window: one D-Bus call to KWin's
    windows runner, which answers titles only (no state, no stacking order);
    target: windows-list at most 2x its time
It prints the median of each and windows-list's ratio to the call.
"""

import subprocess
import sys
import tempfile
from pathlib import Path

from timing import medians

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "kwin")]
import kwin_desktop  # noqa: E402
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402

MATCH = "gdbus call --session -d org.kde.KWin -o /WindowsRunner -m org.kde.krunner1.Match window"


def bench(build_dir, count):
    with tempfile.TemporaryDirectory() as state:
        kwin_desktop.start(state)
        try:
            env = kwin_desktop.session_env(state)
            wayland_windows = build_dir / "tests" / "e2e" / "wayland_client" / "wayland-windows"
            with WaylandWindows([str(wayland_windows), "--many", str(count)], env):
                listed = subprocess.run([str(build_dir / "windows-list")], env=env,
                                        capture_output=True, check=True).stdout
                if listed.count(b"\n") != 3 + count:
                    raise RuntimeError(f"windows-list does not list the {count} windows")
                return medians([str(build_dir / "windows-list"), MATCH], env, 200, warmup=10,
                               shell=False)
        finally:
            kwin_desktop.stop(state)


def main():
    build_dir = Path(sys.argv[1]).resolve()
    counts = [int(n) for n in sys.argv[2:]] or [10, 100]
    print(f"{'windows':>8} {'windows-list':>13} {'krunner Match':>14} {'ratio':>6}")
    for count in counts:
        ours, match = bench(build_dir, count)
        print(f"{count:>8} {ours * 1000:>10.2f} ms {match * 1000:>11.2f} ms {ours / match:>6.2f}",
              flush=True)


if __name__ == "__main__":
    main()
