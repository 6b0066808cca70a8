"""End-to-end: windows-list on KWin while the fixture's granted copy of
windows-list-idled runs (KWin grants it its window-management protocol, so it
holds KWin's window list): the program asks the companion alone, and what it
reports is what the program granted the same protocol reports by itself.

Environment (set by CTest): as kwin_report_test.py's, and WINDOWS_LIST_IDLED
(the build), for a KWin of the case's own that it ends.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import desktops
import kwin_desktop
from decoy import Decoy
from idle_companion import socket_path
from kwin_desktop import granted_argv, granted_companion, session_env
from kwin_report_test import (HEAD, IDLE_LINE, STATE_DIR, WINDOWS_LIST, X11_TITLE, Desktop,
                              activate, kwin_windows, minimise, report)

DEADLINE_S = 2.0  # the program's, for the whole conversation
MARGIN_S = 1.0  # process start, and a loaded machine
ONE_LINE = re.compile(rb"\Awindows-list: [^\n]+\n\Z")


def snapshot(argv, env=None):
    """(status, report with the idle time read as 0, standard error)."""
    run = subprocess.run(argv, env=env or session_env(STATE_DIR), capture_output=True,
                         timeout=30)
    return run.returncode, IDLE_LINE.sub(rb"\g<1>0\n", run.stdout, count=1), run.stderr


def kwin_report():
    """The report KWin's own view of its windows makes: top-most first, the
    active one in front unless it is minimised."""
    windows = kwin_windows()
    front = [w["caption"] for w in windows if w["active"] and not w["minimized"]]
    return report([w["caption"] for w in windows], front[0] if front else None)


class KWinCompanion(unittest.TestCase):
    def start_companion(self):
        self.companion = granted_companion(STATE_DIR)
        self.addCleanup(self.assert_companion_ends_cleanly)

    def assert_companion_ends_cleanly(self):
        self.assertTrue(self.companion.running())
        self.assertEqual(self.companion.stop(), (0, b"", b""))

    def assert_as_kwin_and_the_granted_program_see_it(self, what):
        with self.subTest(step=what):
            expected = (0, kwin_report(), b"")
            self.assertEqual(snapshot([WINDOWS_LIST]), expected)
            self.assertEqual(snapshot(granted_argv(STATE_DIR)), expected)

    def test_asks_the_companion_alone_neither_kwin_nor_the_session_bus(self):
        # A runtime folder of its own, where KWin's display and the session bus
        # are decoys that count connections, and the companion's socket is a
        # hard link to the real one (the same socket, as the program checks it).
        with Desktop([b"One", b"Two"]), tempfile.TemporaryDirectory(
                dir=Path(session_env(STATE_DIR)["XDG_RUNTIME_DIR"]).parent) as runtime:
            activate("One")
            os.chmod(runtime, 0o700)
            env = dict(session_env(STATE_DIR), XDG_RUNTIME_DIR=runtime,
                       DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/bus")
            display = Decoy(self, Path(runtime) / env["WAYLAND_DISPLAY"])
            bus = Decoy(self, Path(runtime) / "bus")
            # Without a companion the program goes to the display: the decoy sees it.
            status, out, err = snapshot([WINDOWS_LIST], env)
            self.assertEqual((status, out), (1, b""))
            self.assertRegex(err, ONE_LINE)
            self.assertGreater(display.connections(), 0)
            self.start_companion()
            os.link(self.companion.socket, socket_path(runtime, env["WAYLAND_DISPLAY"]))
            for _ in range(3):
                self.assertEqual(snapshot([WINDOWS_LIST], env),
                                 (0, report(["One", "Two"], "One"), b""))
            self.assertEqual((display.connections(), bus.connections()), (0, 0))

    def test_each_report_is_what_the_granted_program_reports_as_windows_change(self):
        with Desktop([b"First"], [X11_TITLE]) as desktop:
            windows = desktop.helpers[0]
            self.start_companion()
            self.assert_as_kwin_and_the_granted_program_see_it("started")
            windows.open("second", "Second")
            self.assert_as_kwin_and_the_granted_program_see_it("opened")
            activate("First")
            self.assert_as_kwin_and_the_granted_program_see_it("activated")
            windows.retitle("second", "Second, renamed")
            desktops.wait_until(lambda: any(w["caption"] == "Second, renamed"
                                            for w in kwin_windows()),
                                30, "KWin to take the new title")
            self.assert_as_kwin_and_the_granted_program_see_it("retitled")
            minimise("First")
            self.assert_as_kwin_and_the_granted_program_see_it("minimised")
            activate(X11_TITLE)
            self.assert_as_kwin_and_the_granted_program_see_it("X11 window activated")
            windows.close_window("second")
            self.assert_as_kwin_and_the_granted_program_see_it("closed")

    def test_a_hundred_and_fifty_windows_keep_kwins_order_as_it_changes(self):
        with Desktop([b"--many", b"150"]):
            self.start_companion()
            self.assert_as_kwin_and_the_granted_program_see_it("opened")
            for caption in ("window 75", "window 0", "window 3"):
                activate(caption)
                self.assert_as_kwin_and_the_granted_program_see_it(f"{caption} raised")
            minimise("window 3")
            self.assert_as_kwin_and_the_granted_program_see_it("window 3 minimised")

    def test_a_stopped_kwin_ends_each_run_by_the_deadline(self):
        kwin = int((Path(STATE_DIR) / "kwin.pid").read_text())
        with Desktop([b"Window"]):
            activate("Window")
            self.start_companion()
            expected = report(["Window"], "Window")
            os.kill(kwin, signal.SIGSTOP)
            try:
                stopped, runs = time.monotonic(), []
                # Stopped longer than a run may wait, with runs started all along.
                while time.monotonic() - stopped < 2 * DEADLINE_S or len(runs) < 2:
                    start = time.monotonic()
                    runs.append((*snapshot([WINDOWS_LIST]), time.monotonic() - start))
            finally:
                os.kill(kwin, signal.SIGCONT)
            for status, out, err, seconds in runs:
                with self.subTest(status=status, err=err):
                    self.assertLess(seconds, DEADLINE_S + MARGIN_S)
                    if status == 0:
                        self.assertEqual((out, err), (expected, b""))
                    else:
                        self.assertEqual((status, out), (1, b""))
                        self.assertRegex(err, ONE_LINE)
            # KWin back, the companion serves on.
            desktops.wait_until(lambda: snapshot([WINDOWS_LIST]) == (0, expected, b""), 10,
                                "a full report once KWin runs again")

    def test_a_kwin_gone_ends_the_companion_and_each_run_by_the_deadline(self):
        state = tempfile.mkdtemp(prefix="windows-list-kwin-gone-")
        self.addCleanup(shutil.rmtree, state, ignore_errors=True)
        self.addCleanup(kwin_desktop.stop, state)
        kwin_desktop.start(state, [("--granted-idled", os.environ["WINDOWS_LIST_IDLED"])])
        env = session_env(state)
        with granted_companion(state) as companion:
            self.assertEqual(snapshot([WINDOWS_LIST], env), (0, HEAD, b""))
            os.kill(int((Path(state) / "kwin.pid").read_text()), signal.SIGTERM)
            gone, runs = time.monotonic(), []
            # Runs while the companion finds KWin gone, and after it ended.
            while (companion.running() and time.monotonic() - gone < 10) or len(runs) < 2:
                start = time.monotonic()
                runs.append((*snapshot([WINDOWS_LIST], env), time.monotonic() - start))
            self.assertFalse(companion.running(), "the companion outlives KWin")
            self.assertEqual(companion.stop(), (0, b"", b""))
            self.assertFalse(companion.socket.exists())
        for status, out, err, seconds in runs:
            with self.subTest(status=status, err=err):
                self.assertLess(seconds, DEADLINE_S + MARGIN_S)
                self.assertEqual((status, out), (1, b""))
                self.assertRegex(err, ONE_LINE)


if __name__ == "__main__":
    unittest.main()
