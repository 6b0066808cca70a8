"""End-to-end: windows-list on COSMIC's protocols, against the stand-in
compositor of cosmic_compositor.py (cosmic-comp cannot run here), and the one
line of a compositor whose window list is missing or cannot tell the window in
front, naming the setting that switches it on where the compositor is
recognised by its globals (Mir, Wayfire, an old COSMIC).

Every case also checks that the program broke no rule of the protocols: the
stand-in ends a conversation at the first request they do not allow, and
records it.

Environment (set by CTest): WINDOWS_LIST and WINDOWS_LIST_IDLED (the builds).
"""

import contextlib
import math
import os
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from cosmic_compositor import (ACTIVATED, COSMIC_INFO, EXT_LIST, HANDLE_TITLE, IDLE_NOTIFIER,
                               MAXIMIZED, MINIMIZED, SEAT, StandInCompositor, Window, message,
                               string)

WINDOWS_LIST = os.environ["WINDOWS_LIST"]
HEAD = b"Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n"
ONE_LINE = re.compile(rb"\Awindows-list: [^\n]+\n\Z")
# Some of what cosmic-comp offers: its two window-list globals, and what
# windows-list-idled needs.
COSMIC_GLOBALS = [("wl_compositor", 6), (SEAT, 9), (IDLE_NOTIFIER, 1), (EXT_LIST, 1),
                  (COSMIC_INFO, 3)]
DEADLINE_S, MARGIN_S = 2.0, 1.0
# cosmic-comp refreshes at most every 150 ms, and sends a new COSMIC handle's
# state then.
REFRESH_S = 0.15
# How long windows-list-idled waits at its start for a compositor that takes
# it on but does not answer yet; each try waits the desktop's 2 s.
START_UP_S = 60

MIR_OPTION = (b"start Mir with --add-wayland-extensions=zwlr_foreign_toplevel_manager_v1"
              b" (or put add-wayland-extensions=zwlr_foreign_toplevel_manager_v1 in its"
              b" .config file)")
WAYFIRE_PLUGIN = b'add foreign-toplevel to "plugins" in the [core] section of wayfire.ini'
NO_LIST = b"offers no window list that windows-list can read"
BARE_LIST = (b"offers only ext_foreign_toplevel_list_v1, a window list that does not tell"
             b" which window is in front")


def rows(*entries):
    """The report of (title, in front) rows, in this order."""
    return HEAD + b"".join((b"X;" if front else b" ;") + title.encode() + b"\n"
                           for title, front in entries)


class Run:
    def __init__(self, process, seconds):
        self.status, self.out, self.err = process.returncode, process.stdout, process.stderr
        self.seconds = seconds


class StandInCase(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.TemporaryDirectory()
        self.addCleanup(self.runtime.cleanup)
        # No session bus: a desktop without a Wayland window list ends there.
        self.env = {"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": self.runtime.name}

    @contextlib.contextmanager
    def compositor(self, globals_=COSMIC_GLOBALS, **kwargs):
        with StandInCompositor(self.runtime.name, globals_, **kwargs) as compositor:
            self.env["WAYLAND_DISPLAY"] = compositor.path
            yield compositor
        self.assertEqual(compositor.errors, [], "requests the protocols forbid")

    def run_windows_list(self):
        start = time.monotonic()
        process = subprocess.run([WINDOWS_LIST], env=self.env, capture_output=True, timeout=30)
        run = Run(process, time.monotonic() - start)
        self.assertLess(run.seconds, DEADLINE_S + MARGIN_S)
        return run

    def assert_report(self, run, expected):
        self.assertEqual((run.err, run.status), (b"", 0))
        self.assertEqual(run.out, expected)

    def assert_one_line(self, run, line):
        self.assertEqual(run.out, b"")
        self.assertRegex(run.err, ONE_LINE)
        self.assertEqual(run.err, b"windows-list: " + line + b"\n")
        self.assertEqual(run.status, 1)

    def display(self):
        return b'the Wayland desktop "' + self.env["WAYLAND_DISPLAY"].encode() + b'"'


class CosmicReport(StandInCase):
    def test_report_is_exact_in_list_order_with_the_activated_window_in_front(self):
        # Three windows mapped before the bind, one after it; the minimised one
        # is listed as on every desktop. The rows come in the list's order,
        # which is cosmic-comp's: oldest mapped first.
        for delay in (0.0, REFRESH_S):
            with self.subTest(state_delay=delay):
                late = Window("Mapped after the bind", [MAXIMIZED])

                def on_sync(conversation, n):
                    if n == 1:  # the round trip that follows the bind
                        conversation.compositor.windows.append(late)
                        conversation.announce(late)

                with self.compositor(windows=[Window("Terminal", [MINIMIZED]),
                                              Window("Files", [ACTIVATED, MAXIMIZED]),
                                              Window("Ünïcödé — title")],
                                     on_sync=on_sync, state_delay=delay):
                    self.assert_report(self.run_windows_list(),
                                       rows(("Terminal", False), ("Files", True),
                                            ("Ünïcödé — title", False),
                                            ("Mapped after the bind", False)))

    def test_a_title_applies_at_the_next_done(self):
        # Changed between two `done`s: the second one's title. Sent without its
        # `done` yet when the rest is complete: still the one before.
        def changed_between_dones(conversation, n):
            if n == 1:
                conversation.retitle(conversation.compositor.windows[0], "After", done=True)

        def changed_without_done(conversation, cosmic, window):
            conversation.retitle(window, "Not yet applied", done=False)

        cases = [("between two dones", {"on_sync": changed_between_dones}, "After"),
                 ("no done yet", {"after_initial_state": changed_without_done}, "Before")]
        for name, scenario, title in cases:
            with self.subTest(name):
                with self.compositor(windows=[Window("Before", [ACTIVATED])], **scenario):
                    self.assert_report(self.run_windows_list(), rows((title, True)))

    def test_a_handle_closed_before_its_state_arrived_is_not_listed(self):
        gone_at_once = Window("Closed at once")
        closing = Window("Closed before its state")

        def on_sync(conversation, n):
            if n == 1:
                conversation.compositor.windows.append(gone_at_once)
                conversation.announce(gone_at_once)
                conversation.close(gone_at_once)
                conversation.close(closing)

        with self.compositor(windows=[Window("Stays", [ACTIVATED]), closing],
                             on_sync=on_sync, state_delay=REFRESH_S):
            self.assert_report(self.run_windows_list(), rows(("Stays", True)))

    def test_the_front_mark_follows_the_activated_window_between_runs(self):
        editor, mail = Window("Editor", [ACTIVATED]), Window("Mail")
        with self.compositor(windows=[editor, mail]) as compositor:
            self.assert_report(self.run_windows_list(), rows(("Editor", True), ("Mail", False)))
            editor.states, mail.states = set(), {ACTIVATED}
            self.assert_report(self.run_windows_list(), rows(("Editor", False), ("Mail", True)))
            mail.states = {MINIMIZED}  # minimising the front window leaves none in front
            self.assert_report(self.run_windows_list(), rows(("Editor", False), ("Mail", False)))
            self.assertEqual(len(compositor.conversations), 3)

    def test_it_leaves_cleanly(self):
        # Each COSMIC handle destroyed before its foreign handle (the stand-in
        # refuses the other order), every handle let go of, the list stopped.
        with self.compositor(windows=[Window("One", [ACTIVATED]), Window("Two")]) as compositor:
            self.assert_report(self.run_windows_list(), rows(("One", True), ("Two", False)))
        requests = compositor.conversations[0].requests
        self.assertEqual(requests.count("zcosmic_toplevel_info_v1.1"), 2)  # get_cosmic_toplevel
        self.assertEqual(requests.count("zcosmic_toplevel_handle_v1.0"), 2)  # destroy
        self.assertEqual(requests.count("ext_foreign_toplevel_handle_v1.0"), 2)  # destroy
        self.assertEqual(requests[-1], "ext_foreign_toplevel_list_v1.0")  # stop
        self.assertEqual(compositor.bound, [(EXT_LIST, 1), (COSMIC_INFO, 3)])

    def test_a_state_that_never_comes_is_one_line_at_the_deadline(self):
        with self.compositor(windows=[Window("Waiting")], state_delay=60):
            display = self.env["WAYLAND_DISPLAY"].encode()
            self.assert_one_line(self.run_windows_list(), b'the Wayland display "' + display
                                 + b'" did not list its windows within 2 s')


def high_water_kb(pid):
    """The peak resident size of process `pid` so far; 0 once it has ended."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return 0
    return next((int(line.split()[1]) for line in status.splitlines()
                 if line.startswith("VmHWM:")), 0)


class HostileCosmic(StandInCase):
    """A compositor that never stops talking cannot hold a run past the
    deadline, nor make it keep more than a snapshot needs."""

    def run_bounded(self):
        """The run, with its peak memory in kB: the high-water mark of its own
        image (VmHWM), read while it runs. Not ru_maxrss, which counts the
        image it was spawned from: this test's process, which the stand-in's
        floods make large."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.monotonic()
            process = subprocess.Popen([WINDOWS_LIST], env=self.env, stdout=out, stderr=err)
            peak_kb = 0
            while True:
                peak_kb = max(peak_kb, high_water_kb(process.pid))
                pid, status, _ = os.wait4(process.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() - start > 30:
                    process.kill()  # a hang: the assertions say so
                time.sleep(0.005)
            seconds = time.monotonic() - start
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return process.returncode, out.read(), err.read(), seconds, peak_kb

    def test_floods_end_in_one_line_within_the_deadline_in_bounded_memory(self):
        def announcements_without_end(conversation, n):
            if n == 1:
                while True:
                    window = Window("x" * 4000)
                    conversation.announce(window)
                    conversation.flush()

        def titles_without_done(conversation, n):
            if n == 1:
                handle = conversation.announce(Window("Never done"), done=False)[0]
                while True:
                    conversation.send(message(handle, HANDLE_TITLE, string("y" * 60000)))
                    conversation.flush()

        cases = [("windows announced without end", announcements_without_end),
                 ("titles never applied", titles_without_done)]
        for name, on_sync in cases:
            with self.subTest(name):
                with self.compositor(windows=[Window("First")], on_sync=on_sync):
                    status, out, err, seconds, peak_kb = self.run_bounded()
                self.assertEqual((status, out), (1, b""))
                self.assertRegex(err, ONE_LINE)
                self.assertLess(seconds, DEADLINE_S + MARGIN_S)
                self.assertGreater(peak_kb, 0)  # it was read
                self.assertLess(peak_kb, 128 * 1024)


class Chooser(StandInCase):
    def test_the_wlroots_list_is_asked_before_cosmic_s(self):
        # It tells the window in front itself. (The stand-in announces no
        # window on it: the report is empty.)
        wlroots_list = ("zwlr_foreign_toplevel_manager_v1", 3)
        with self.compositor(COSMIC_GLOBALS + [wlroots_list],
                             windows=[Window("Only on COSMIC's list", [ACTIVATED])]) as compositor:
            self.assert_report(self.run_windows_list(), HEAD)
        self.assertEqual(compositor.bound, [wlroots_list])


class MissingWindowList(StandInCase):
    """One line and status 1, naming the setting where the compositor is known."""

    def test_each_compositor_gets_its_line(self):
        cosmic_one = b"update COSMIC: windows-list reads zcosmic_toplevel_info_v1 from version 2"
        cases = [
            ("no list at all", [("wl_compositor", 6)], NO_LIST),
            ("the bare ext list", [(EXT_LIST, 1)], BARE_LIST),
            ("Mir", [("wl_compositor", 6), ("mir_shell_v1", 1)], NO_LIST + b": " + MIR_OPTION),
            ("Mir with the bare ext list", [(EXT_LIST, 1), ("mir_shell_v1", 1)],
             BARE_LIST + b": " + MIR_OPTION),
            ("Wayfire", [("wl_compositor", 6), ("zwf_shell_manager_v2", 2)],
             NO_LIST + b": " + WAYFIRE_PLUGIN),
            ("COSMIC's version 1", [(EXT_LIST, 1), (COSMIC_INFO, 1)],
             BARE_LIST + b": " + cosmic_one),
            ("COSMIC's version 1 alone", [(COSMIC_INFO, 1)], NO_LIST + b": " + cosmic_one),
        ]
        for name, globals_, line in cases:
            with self.subTest(name):
                with self.compositor(globals_, windows=[Window("Unseen", [ACTIVATED])]) as compositor:
                    self.assert_one_line(self.run_windows_list(), self.display() + b" " + line)
                # Nothing bound: the globals alone tell.
                self.assertEqual(compositor.bound, [])


class IdleOnCosmic(StandInCase):
    def start_companion(self, ready=True):
        """windows-list-idled, with `ready` once its socket is there (else:
        wait_for_socket); stopped at the end of the case."""
        companion = subprocess.Popen([os.environ["WINDOWS_LIST_IDLED"]], env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: companion.poll() is None and companion.kill())
        self.addCleanup(companion.communicate)
        if ready:
            self.wait_for_socket(companion)
        return companion

    def wait_for_socket(self, companion):
        deadline = time.monotonic() + 30
        while not self.companion_socket().exists():
            self.assertIsNone(companion.poll(), "windows-list-idled ended")
            self.assertLess(time.monotonic(), deadline, "windows-list-idled's socket")
            time.sleep(0.02)

    def companion_socket(self):
        return Path(self.runtime.name) / "windows-list-idled-wayland-stand-in.sock"

    def idle_seconds(self, run):
        """The report's idle time; the rest of it must be the stand-in's one window."""
        self.assertEqual((run.err, run.status), (b"", 0))
        idle = re.match(rb"\AQuorbelin Drovenik\nIdle time: ([0-9]+)\nFront;Title;\nX;Front\n\Z",
                        run.out)
        self.assertIsNotNone(idle, run.out)
        return int(idle.group(1))

    def test_windows_list_idled_gives_the_idle_time(self):
        # COSMIC offers ext_idle_notifier_v1; the stand-in says `idled` at
        # once, so the companion counts one second already.
        with self.compositor(windows=[Window("Front", [ACTIVATED])]):
            companion = self.start_companion()
            self.assertGreaterEqual(self.idle_seconds(self.run_windows_list()), 1)
            companion.terminate()
            self.assertEqual(companion.wait(10), 0)

    def test_a_compositor_that_comes_back_is_followed_again(self):
        window = Window("Front", [ACTIVATED])
        with self.compositor(windows=[window]) as first:
            companion = self.start_companion()
            self.assertGreaterEqual(self.idle_seconds(self.run_windows_list()), 1)
            first.crash()
        # Gone: the companion answers nothing it cannot stand behind, and the
        # program asks the display itself, whose absence is its one line.
        run = self.run_windows_list()
        self.assertEqual((run.status, run.out), (1, b""))
        self.assertRegex(run.err, ONE_LINE)
        self.assertTrue(self.companion_socket().exists())  # kept for the display's return
        time.sleep(1.5)  # a wrapper's restart takes about this long
        with self.compositor(windows=[window]):
            # Back: the idle notification asked for again, and said `idled` at once.
            deadline = time.monotonic() + 10
            while True:
                run = self.run_windows_list()
                if run.status == 0 and self.idle_seconds(run) >= 1:
                    break
                self.assertLess(time.monotonic(), deadline, "the companion to follow again")
                time.sleep(0.1)
            companion.terminate()
            _, err = companion.communicate(timeout=10)
        self.assertEqual(companion.returncode, 0)
        self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went away and'
                              rb' came back [0-9]+\.[0-9] s later: following it again\n\Z')

    def test_a_compositor_still_starting_is_waited_for_and_followed_once_it_answers(self):
        # Started with the session while the compositor is at its busiest: it
        # takes the connection on and says nothing for longer than a run waits.
        silent_s = 2.5 * DEADLINE_S
        with self.compositor(windows=[Window("Front", [ACTIVATED])],
                             answers_after=silent_s) as compositor:
            started = time.monotonic()
            companion = self.start_companion(ready=False)
            # Meanwhile no companion answers: windows-list asks the compositor
            # itself, which says nothing to it either.
            run = self.run_windows_list()
            self.assertFalse(self.companion_socket().exists())
            self.assert_one_line(run, b'the Wayland display "' +
                                 self.env["WAYLAND_DISPLAY"].encode() +
                                 b'" did not answer within 2 s')
            self.wait_for_socket(companion)
            self.assertGreaterEqual(time.monotonic() - started, silent_s)
            # The idle time counts from when the compositor first told it (the
            # stand-in says `idled` at once: one second), not from the start.
            first = self.idle_seconds(self.run_windows_list())
            self.assertGreaterEqual(first, 1)
            self.assertLess(first, silent_s)
            time.sleep(1.5)  # the quiet time being measured
            self.assertGreater(self.idle_seconds(self.run_windows_list()), first)
            self.assertGreater(len(compositor.conversations), 1, "tried again")
            companion.terminate()
            _, err = companion.communicate(timeout=10)
        self.assertEqual(companion.returncode, 0)
        self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" answered '
                              rb'[0-9]+\.[0-9] s after the companion started: following it\n\Z')

    def test_a_compositor_that_never_answers_ends_it_within_its_bound_with_one_line(self):
        with self.compositor(windows=[Window("Front")], answers_after=math.inf):
            started = time.monotonic()
            companion = subprocess.run([os.environ["WINDOWS_LIST_IDLED"]], env=self.env,
                                       capture_output=True, timeout=START_UP_S + 60)
            took = time.monotonic() - started
        self.assertEqual((companion.returncode, companion.stdout), (1, b""))
        self.assertEqual(companion.stderr,
                         b'windows-list-idled: the Wayland display "' +
                         self.env["WAYLAND_DISPLAY"].encode() +
                         b'" did not answer within 2 s, nor in 60 s of trying again\n')
        # Its last try's 2 s past the minute, and a loaded machine's margin.
        self.assertGreaterEqual(took, START_UP_S)
        self.assertLess(took, START_UP_S + DEADLINE_S + 5)
        self.assertEqual(list(Path(self.runtime.name).glob("windows-list-idled*")), [])

    def test_its_wait_for_a_silent_compositor_ends_at_once_when_told_or_the_compositor_goes(self):
        # A session that ends while the companion waits: a signal, or the
        # compositor gone (its socket left behind, refusing connections).
        for ending, status, said in (
                ("SIGTERM", 0, rb"\Z"),
                ("compositor gone", 1, rb"windows-list-idled: [^\n]+\n\Z")):
            with self.subTest(ending), self.compositor(windows=[Window("Front")],
                                                       answers_after=math.inf) as compositor:
                companion = self.start_companion(ready=False)
                deadline = time.monotonic() + 30
                while not compositor.conversations:
                    self.assertLess(time.monotonic(), deadline, "the companion to connect")
                    time.sleep(0.02)
                told = time.monotonic()
                if ending == "SIGTERM":
                    companion.terminate()
                else:
                    compositor.crash()
                out, err = companion.communicate(timeout=30)
                # At most the try under way (the desktop's 2 s), and a margin.
                self.assertLess(time.monotonic() - told, DEADLINE_S + MARGIN_S + 1)
                self.assertEqual((companion.returncode, out), (status, b""))
                self.assertRegex(err, rb"\A" + said)
                self.assertEqual(list(Path(self.runtime.name).glob("windows-list-idled*")), [])

    def test_a_compositor_that_does_not_come_back_ends_it_with_one_line(self):
        with self.compositor(windows=[Window("Front", [ACTIVATED])]) as compositor:
            companion = self.start_companion()
            compositor.crash()
            gone = time.monotonic()
            _, err = companion.communicate(timeout=60)
        # Within its 10 s, and a loaded machine's margin.
        self.assertLess(time.monotonic() - gone, 10 + 5)
        self.assertEqual(companion.returncode, 0)
        self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went away and'
                              rb' did not come back within 10 s: ending\n\Z')
        self.assertFalse(self.companion_socket().exists())


if __name__ == "__main__":
    unittest.main()
