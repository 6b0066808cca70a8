"""End-to-end: the Windows windows-list.exe under wine64, on a virtual X display.

Environment (set by CTest): STATE_DIR (the desktops.py fixture state),
WINDOWS_LIST_EXE and DESKTOP_MAKER_EXE (the x86_64 Windows builds).
"""

import os
import re
import subprocess
import time
import unittest

import desktops
import outputs

STATE_DIR = os.environ["STATE_DIR"]
WINDOWS_LIST = os.environ["WINDOWS_LIST_EXE"]
DESKTOP_MAKER = os.environ["DESKTOP_MAKER_EXE"]

HEAD = re.compile(rb"\AQuorbelin Drovenik\r\nIdle time: (0|[1-9][0-9]*)\r\nFront;Title;\r\n")


class DesktopMaker:
    """The test-only Windows program that keeps a known set of windows open."""

    def __init__(self, scenario):
        # Its first window may start Wine's desktop process, which inherits its
        # standard error and outlives it: on the test's own output that would
        # keep the test runner waiting, so it goes to a log instead.
        with open(os.path.join(STATE_DIR, "desktop-maker.log"), "ab") as log:
            self.process = subprocess.Popen(
                [desktops.WINE, DESKTOP_MAKER, scenario], env=desktops.wine_env(STATE_DIR),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        line = self.process.stdout.readline()  # blocks until the windows exist
        if line.strip() != b"ready":
            self.process.kill()
            raise RuntimeError(f"desktop-maker {scenario} did not get ready: {line!r}")

    def close(self):
        """Lets it go and returns how many WM_GETTEXT its hidden window received."""
        out, _ = self.process.communicate(b"quit\n", timeout=30)
        match = re.search(rb"hidden-gettext (\d+)", out)
        return int(match.group(1)) if match else None


def run_windows_list(*args, stdout=subprocess.PIPE, timeout=30, closed_stdout=False):
    command = [desktops.WINE, WINDOWS_LIST, *args]
    if closed_stdout:
        command = ["sh", "-c", 'exec "$@" >&-', "sh", *command]
    started = time.monotonic()
    run = subprocess.run(command, env=desktops.wine_env(STATE_DIR),
                         stdout=stdout, stderr=subprocess.PIPE, timeout=timeout)
    return run, time.monotonic() - started


def split_report(test, report):
    """Checks the three head lines and returns the window rows, CR LF included."""
    head = HEAD.match(report)
    test.assertIsNotNone(head, report)
    return report[head.end():]


DESKTOP_ROWS = (
    b" ;Twin\r\n"
    b"X;Twin\r\n"
    b" ;Line  Break\r\n"
    b" ; \r\n"
    b" ;a;b\r\n"
    b" ;" + (b"0123456789" * 26)[:254] + b"\r\n"
    b" ;Notes\r\n"
)


class WindowsReport(unittest.TestCase):
    def test_desktop_report_is_exact_with_or_without_arguments(self):
        maker = DesktopMaker("desktop")
        try:
            for args in ([], ["--help"], ["-x", "two words", "/?"]):
                with self.subTest(args=args):
                    run, _ = run_windows_list(*args)
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(run.stderr, b"")
                    self.assertEqual(split_report(self, run.stdout), DESKTOP_ROWS)
        finally:
            hidden_gettext = maker.close()
        self.assertEqual(hidden_gettext, 0, "the hidden window was asked for its text")

    def test_hung_window_in_front_keeps_its_row_and_does_not_stall_the_run(self):
        maker = DesktopMaker("hung")
        try:
            run, elapsed = run_windows_list(timeout=20)
        finally:
            maker.close()
        self.assertEqual(run.returncode, 0)
        self.assertEqual(split_report(self, run.stdout), b"X;Frozen\r\n ;Fine\r\n")
        # The frozen window stays frozen until the maker closes: a run that
        # waited on it would last the whole 20 s. The run's own wait is 100 ms;
        # the rest is Wine starting the program, seconds on a loaded machine.
        self.assertLess(elapsed, 5.0)

    def test_report_written_to_a_file_ends_every_line_in_cr_lf(self):
        path = os.path.join(STATE_DIR, "report.txt")
        with open(path, "wb") as file:
            run, _ = run_windows_list(stdout=file)
        with open(path, "rb") as file:
            report = file.read()
        self.assertEqual(run.returncode, 0)
        self.assertTrue(report.endswith(b"\r\n"))
        self.assertEqual(report.count(b"\n"), report.count(b"\r\n"))
        self.assertNotIn(b"\r\n\r\n", report)  # no empty line anywhere, the last included

    def test_unwritable_output_ends_with_status_one_and_says_nothing(self):
        with outputs.unwritable_outputs() as targets:
            for name, target in targets:
                with self.subTest(output=name):
                    run, _ = run_windows_list(stdout=target)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stderr, b"")
        with self.subTest(output="closed"):
            run, _ = run_windows_list(stdout=None, closed_stdout=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr, b"")


if __name__ == "__main__":
    unittest.main()
