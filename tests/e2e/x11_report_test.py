"""End-to-end: the Linux windows-list on a real X server (Xvfb), with the window
manager of the fixture or with none.

Environment (set by CTest): STATE_DIR (the desktops.py fixture state),
WINDOWS_LIST and WINDOW_MAKER (the Linux builds).
"""

import os
import re
import subprocess
import time
import unittest
from pathlib import Path

import desktops
import outputs

STATE_DIR = os.environ["STATE_DIR"]
WINDOWS_LIST = os.environ["WINDOWS_LIST"]
WINDOW_MAKER = os.environ["WINDOW_MAKER"]

HEAD = re.compile(rb"\AQuorbelin Drovenik\nIdle time: (0|[1-9][0-9]*)\nFront;Title;\n")
ROW = re.compile(rb"[X ];[^\r\n]+\Z")

DESKTOP_ROWS = (
    "X;Front\n"
    " ;a;b c\n"
    " ;Plain text\n"
    " ;Caf\u00e9 Z\u00fcrich\n"
    " ;" + "\u20ac" * 84 + "\n"  # 300 bytes cut to 252: a character is never split
    " ;Minimised\n"  # minimised windows stay listed, as on Windows
    " ;Notes \u2014 draft\n"
).encode()


class WindowMaker:
    """The test-only X client that keeps a known set of windows open."""

    def __init__(self, *scenario):
        self.process = subprocess.Popen([WINDOW_MAKER, *scenario], env=desktops.x_env(STATE_DIR),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline()  # blocks until its windows are there
        if line.strip() != b"ready":
            self.process.kill()
            raise RuntimeError(f"window-maker {scenario} did not get ready: {line!r}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.communicate(b"quit\n", timeout=30)


def run_windows_list(*args, env=None, **kwargs):
    return subprocess.run([WINDOWS_LIST, *args], env=env or desktops.x_env(STATE_DIR),
                          stdout=kwargs.pop("stdout", subprocess.PIPE), stderr=subprocess.PIPE,
                          timeout=30, **kwargs)


def idle_seconds(test, report):
    head = HEAD.match(report)
    test.assertIsNotNone(head, report)
    return int(head.group(1))


class X11Report(unittest.TestCase):
    def test_desktop_report_is_exact_with_or_without_arguments(self):
        with WindowMaker("desktop"):
            for args in ([], ["--help"], ["-l", "two words"]):
                with self.subTest(args=args):
                    run = run_windows_list(*args)
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(run.stderr, b"")
                    head = HEAD.match(run.stdout)
                    self.assertIsNotNone(head, run.stdout)
                    self.assertEqual(run.stdout[head.end():], DESKTOP_ROWS)

    def test_idle_time_follows_input(self):
        env = desktops.x_env(STATE_DIR)
        for position in ("17 23", "42 7"):  # two places, so the pointer really moves
            subprocess.run(["xdotool", "mousemove", "--sync", *position.split()], env=env,
                           check=True)
        self.assertEqual(idle_seconds(self, run_windows_list().stdout), 0)
        time.sleep(2.2)  # the quiet time being measured
        self.assertGreaterEqual(idle_seconds(self, run_windows_list().stdout), 2)

    def test_snapshots_while_windows_come_and_go_are_always_well_formed(self):
        with WindowMaker("churn"):
            for _ in range(200):
                run = run_windows_list()
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stderr, b"")
                head = HEAD.match(run.stdout)
                self.assertIsNotNone(head, run.stdout)
                for row in run.stdout[head.end():].split(b"\n")[:-1]:
                    self.assertRegex(row, ROW)
                self.assertTrue(run.stdout.endswith(b"\n"))

    def test_unreachable_display_is_one_line_on_stderr_and_status_one(self):
        free = next(n for n in range(4000, 5000) if not Path(f"/tmp/.X11-unix/X{n}").exists())
        cases = (
            (f":{free}", f"windows-list: cannot open display \":{free}\"\n".encode()),
            (None, b"windows-list: cannot open display: DISPLAY is not set\n"),
        )
        for display, message in cases:
            with self.subTest(display=display):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                run = run_windows_list(env=env)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, message)

    def test_unwritable_output_ends_with_status_one_and_says_nothing(self):
        with outputs.unwritable_outputs() as targets:
            for name, target in targets:
                with self.subTest(output=name):
                    run = run_windows_list(stdout=target)
                    self.assertEqual(run.returncode, 1)  # not killed by SIGPIPE
                    self.assertEqual(run.stderr, b"")


if __name__ == "__main__":
    unittest.main()
