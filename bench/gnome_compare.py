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
BUILD_DIR needs the tests built (wayland-windows); a Release build is best.
"""

import sys
import tempfile
from pathlib import Path

from timing import medians

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "gnome")]
import gnome_desktop  # noqa: E402
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402

GDBUS_PAIR = (
    "gdbus call --session -d org.gnome.Mutter.IdleMonitor -o /org/gnome/Mutter/IdleMonitor/Core"
    " -m org.gnome.Mutter.IdleMonitor.GetIdletime;"
    " gdbus call --session -d org.gnome.Shell -o /org/quorbelin/WindowsList1"
    " -m org.quorbelin.WindowsList1.GetWindows")


def main():
    build_dir = Path(sys.argv[1]).resolve()
    counts = sorted(int(n) for n in sys.argv[2:]) or [10, 100]
    print(f"{'windows':>8} {'windows-list':>13} {'two gdbus calls':>16} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as state:
        try:
            gnome_desktop.start(state, build_dir)
            env = gnome_desktop.client_env(state)
            wayland_windows = build_dir / "tests" / "e2e" / "wayland_client" / "wayland-windows"
            with WaylandWindows([str(wayland_windows)], env) as windows:
                for opened, count in zip([0, *counts], counts):
                    for n in range(opened, count):
                        windows.open(f"w{n}", f"window {n}")
                    ours, gdbus = medians([f"{build_dir / 'windows-list'} > /dev/null",
                                           f"{{ {GDBUS_PAIR}; }} > /dev/null"], env, 30)
                    print(f"{count:>8} {ours * 1000:>10.2f} ms {gdbus * 1000:>13.2f} ms"
                          f" {ours / gdbus:>7.3f}", flush=True)
        finally:
            gnome_desktop.stop(state)


if __name__ == "__main__":
    main()
