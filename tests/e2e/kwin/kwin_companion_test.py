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
from idle_companion import companion_answer, socket_path
from helper_process import HelperProcess
from wayland_client.wayland_windows import WaylandWindows
from kwin_desktop import granted_argv, granted_companion, session_env, x11_env
from kwin_report_test import (HEAD, IDLE_LINE, STATE_DIR, WINDOWS_LIST, X11_TITLE, Desktop,
                              activate, kwin_windows, minimise, report)

WINDOW_MAKER = os.environ["WINDOW_MAKER"]

DEADLINE_S = 2.0  # the program's, for the whole conversation
STALL_BOUND_S = 0.3  # how long the companion waits for KWin before it answers from its list
MARGIN_S = 1.0  # process start, and a loaded machine
ONE_LINE = re.compile(rb"\Awindows-list: [^\n]+\n\Z")
# The flood's windows ("churn N") come and go around the one native window.
FLOOD_REPORT = re.compile(re.escape(HEAD) + rb"([X ];churn [0-9]+\n)*[X ];Native\n([X ];churn [0-9]+\n)*")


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


def kwin_caught_up():
    """KWin answers again, and has let every window of the flood go."""
    try:
        return not any(w["caption"].startswith("churn ") for w in kwin_windows())
    except subprocess.CalledProcessError:
        return False


def idle_seconds(env):
    run = subprocess.run([WINDOWS_LIST], env=env, capture_output=True, timeout=30)
    return int(re.match(rb"Quorbelin Drovenik\nIdle time: ([0-9]+)\n", run.stdout).group(1))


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

    def test_a_stopped_kwin_costs_no_snapshot(self):
        # While KWin stands still its windows do not change either: every run
        # meanwhile is the report of the list as KWin last told it, within the
        # companion's bound and the program's own time.
        kwin = int((Path(STATE_DIR) / "kwin.pid").read_text())
        with Desktop([b"Window"]):
            activate("Window")
            self.start_companion()
            expected = (0, report(["Window"], "Window"), b"")
            self.assertEqual(snapshot([WINDOWS_LIST]), expected)
            os.kill(kwin, signal.SIGSTOP)
            try:
                stopped, runs = time.monotonic(), []
                # Stopped longer than a run may wait, with runs started all along.
                while time.monotonic() - stopped < 2 * DEADLINE_S or len(runs) < 2:
                    start = time.monotonic()
                    runs.append((snapshot([WINDOWS_LIST]), time.monotonic() - start))
            finally:
                os.kill(kwin, signal.SIGCONT)
            for run, seconds in runs:
                self.assertEqual(run, expected)
                self.assertLess(seconds, STALL_BOUND_S + MARGIN_S)
            # KWin back, the companion serves on.
            desktops.wait_until(lambda: snapshot([WINDOWS_LIST]) == expected, 10,
                                "a full report once KWin runs again")

    def test_x11_windows_made_without_pause_cost_no_snapshot(self):
        # KWin takes each X11 window on in round trips to Xwayland and answers
        # nothing else meanwhile: made without pause, they hold it still for
        # seconds at a time. Every run beside the companion is a full report;
        # how many waited for the companion's bound is printed.
        with Desktop([b"Native"]):
            activate("Native")
            self.start_companion()
            slow, full = 0, 0
            with HelperProcess([WINDOW_MAKER, "churn"], x11_env(STATE_DIR)):
                for _ in range(100):
                    start = time.monotonic()
                    status, out, err = snapshot([WINDOWS_LIST])
                    seconds = time.monotonic() - start
                    self.assertEqual((status, err), (0, b""))
                    self.assertIsNotNone(FLOOD_REPORT.fullmatch(out), out)
                    self.assertLess(seconds, STALL_BOUND_S + MARGIN_S)
                    full += 1
                    slow += seconds > STALL_BOUND_S
            print(f"while X11 windows were made without pause: {full} full reports, "
                  f"{slow} of them after the companion's bound")
            # What KWin still owes the flood, before the next case.
            desktops.wait_until(kwin_caught_up, 200, "KWin to catch up with the X11 windows gone")

    def test_a_kwin_its_wrapper_starts_again_is_followed_again(self):
        # As Plasma runs it: kwin_wayland_wrapper holds the socket and starts
        # KWin again when it dies. A KWin of the case's own, killed.
        state = tempfile.mkdtemp(prefix="windows-list-kwin-wrapped-")
        self.addCleanup(shutil.rmtree, state, ignore_errors=True)
        self.addCleanup(kwin_desktop.stop, state)
        kwin_desktop.start(state, [("--granted-idled", os.environ["WINDOWS_LIST_IDLED"])],
                           wrapped=True)
        env = session_env(state)
        with granted_companion(state) as companion:
            self.assertEqual(snapshot([WINDOWS_LIST], env), (0, HEAD, b""))
            first = kwin_desktop.kwin_child(state)
            os.kill(first, signal.SIGKILL)
            runs = []

            def followed_again():
                runs.append(snapshot([WINDOWS_LIST], env))
                return (kwin_desktop.kwin_child(state) not in (None, first)
                        and b"\nwindows\n" in companion_answer(env))
            desktops.wait_until(followed_again, 30, "the companion to follow the new KWin")
            # Meanwhile: a full report from the program's own way, or one line.
            for status, out, err in runs:
                with self.subTest(status=status, err=err):
                    if status == 0:
                        self.assertEqual((out, err), (HEAD, b""))
                    else:
                        self.assertEqual((status, out), (1, b""))
                        self.assertRegex(err, ONE_LINE)
            # A window of the new KWin's, in front; the idle time counts up; and
            # the companion's list is the report (windows-list then asks KWin
            # nothing, and loads no script: test_asks_the_companion_alone...).
            with WaylandWindows([os.environ["WAYLAND_WINDOWS"], "After"], env):
                desktops.wait_until(lambda: snapshot([WINDOWS_LIST], env) ==
                                    (0, report(["After"], "After"), b""), 30,
                                    "the new window in front")
                self.assertTrue(companion_answer(env).endswith(b"\nwindows\n1 5 After\nend\n"))
                first_idle = idle_seconds(env)
                time.sleep(1.5)  # the quiet time being measured
                self.assertGreater(idle_seconds(env), first_idle)
            code, out, err = companion.stop()
        self.assertEqual((code, out), (0, b""))
        self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went away and '
                              rb'came back [0-9]+\.[0-9] s later: following it again\n\Z')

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
            # Runs while the companion waits its 10 s for KWin to come back, and after it ended.
            while (companion.running() and time.monotonic() - gone < 15) or len(runs) < 2:
                start = time.monotonic()
                runs.append((*snapshot([WINDOWS_LIST], env), time.monotonic() - start))
            self.assertFalse(companion.running(), "the companion outlives KWin")
            code, out, err = companion.stop()
            self.assertEqual((code, out), (0, b""))
            self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went away '
                                  rb'and did not come back within 10 s: ending\n\Z')
            self.assertFalse(companion.socket.exists())
        for status, out, err, seconds in runs:
            with self.subTest(status=status, err=err):
                self.assertLess(seconds, DEADLINE_S + MARGIN_S)
                self.assertEqual((status, out), (1, b""))
                self.assertRegex(err, ONE_LINE)


if __name__ == "__main__":
    unittest.main()
