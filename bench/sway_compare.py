#!/usr/bin/env python3
"""Times windows-list on sway against sway's own window list.

    bench/sway_compare.py BUILD_DIR [COUNT ...]    (default counts: 10 100)

For each count it starts a headless sway (as the end-to-end tests do: as an
unprivileged user when run as root), maps COUNT native toplevels with the
tests' wayland-windows, waits until sway shows them all, and times with
hyperfine:
  - windows-list
  - swaymsg -t get_tree (reports less: no idle time)
  - /bin/true, the cost of starting any process here
It prints the median of each, windows-list's share of swaymsg's time (the aim
is at most 0.3), and the same share of the time each spends beyond starting.
"""

import sys
import tempfile
from pathlib import Path

from timing import medians

E2E = Path(__file__).resolve().parent.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "wayland")]
import wlroots_desktops as wlroots  # noqa: E402
from wlroots_windows import WlrootsWindows  # noqa: E402


def sway_medians(state, commands):
    """Run as the desktop's user: the JSON goes where that user can write."""
    env = dict(wlroots.wayland_env(state), SWAYSOCK=(Path(state) / "swaysock").read_text().strip())
    # Started directly, without a shell: at these times a shell's start-up,
    # even subtracted, is noise the size of what is measured.
    return medians(commands, env, 300, shell=False, as_user=wlroots.as_user,
                   report=wlroots.private_dir(state) / "home" / "hyperfine.json")


def bench(build_dir, count):
    with tempfile.TemporaryDirectory() as state:
        try:
            wlroots.start_sway(state)
            windows_list = wlroots.install_for_user(state, build_dir / "windows-list")
            wayland_windows = wlroots.install_for_user(
                state, build_dir / "tests" / "e2e" / "wayland_client" / "wayland-windows")
            with WlrootsWindows(state, wayland_windows, [b"--many", str(count).encode()]):
                return sway_medians(state, [str(windows_list), "swaymsg -t get_tree",
                                            "/bin/true"])
        finally:
            wlroots.stop(state)


def main():
    build_dir = Path(sys.argv[1]).resolve()
    counts = [int(n) for n in sys.argv[2:]] or [10, 100]
    print(f"{'windows':>8} {'windows-list':>13} {'swaymsg -t get_tree':>20} {'/bin/true':>10}"
          f" {'ratio':>6} {'ratio beyond start':>19}")
    for count in counts:
        ours, swaymsg, start = bench(build_dir, count)
        print(f"{count:>8} {ours * 1000:>10.2f} ms {swaymsg * 1000:>17.2f} ms"
              f" {start * 1000:>7.2f} ms {ours / swaymsg:>6.3f}"
              f" {(ours - start) / (swaymsg - start):>19.3f}", flush=True)


if __name__ == "__main__":
    main()
