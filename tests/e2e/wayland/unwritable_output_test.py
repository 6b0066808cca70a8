"""End-to-end: windows-list with a standard output that takes no write, on a
wlroots desktop (sway, labwc, Wayfire) and on a plain X server.

A closed standard output is the dangerous one: the next socket opened takes
descriptor 1, and a report written there goes to the compositor or the X
server as if it were requests, where the program would wait for an answer
that never comes. The runs therefore have a deadline far above a healthy
run's few milliseconds.

Environment (set by CTest): STATE_DIR (a sway, labwc or Wayfire fixture of
wlroots_desktops.py, or an Xvfb fixture of desktops.py), WINDOWS_LIST and
WAYLAND_WINDOWS (the builds).
"""

import os
import subprocess
import unittest

import desktops
import outputs
import wlroots_desktops as wlroots
from wlroots_windows import WlrootsWindows

HANG = 2  # seconds


def run_with_stdout_closed(argv, env):
    return subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *argv], env=env,
                          stderr=subprocess.PIPE, timeout=HANG)


class UnwritableOutputOnWlroots(unittest.TestCase):
    def test_unwritable_output_ends_with_status_one_and_says_nothing(self):
        state = os.environ["STATE_DIR"]
        argv = wlroots.as_user([wlroots.install_for_user(state, os.environ["WINDOWS_LIST"])])
        env = wlroots.wayland_env(state)
        maker = wlroots.install_for_user(state, os.environ["WAYLAND_WINDOWS"])
        with WlrootsWindows(state, maker, [b"One window"]), outputs.unwritable_outputs() as targets:
            with self.subTest(output="closed"):
                run = run_with_stdout_closed(argv, env)
                self.assertEqual((run.returncode, run.stderr), (1, b""))
            for name, target in targets:
                with self.subTest(output=name):
                    run = subprocess.run(argv, env=env, stdout=target, stderr=subprocess.PIPE,
                                         timeout=HANG)
                    self.assertEqual((run.returncode, run.stderr), (1, b""))


class ClosedOutputOnX11(unittest.TestCase):
    """A full disk and a reader gone are in x11_report_test.py."""

    def test_closed_output_ends_with_status_one_and_says_nothing(self):
        env = desktops.x_env(os.environ["STATE_DIR"])
        run = run_with_stdout_closed([os.environ["WINDOWS_LIST"]], env)
        self.assertEqual((run.returncode, run.stderr), (1, b""))


if __name__ == "__main__":
    unittest.main()
