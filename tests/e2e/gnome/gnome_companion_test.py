"""End-to-end: windows-list on headless GNOME Shell beside windows-list-idled,
which follows the shell over the session bus and answers each snapshot: the
program asks the companion alone, every change the shell makes is in the very
next snapshot, and what every idle desktop's companion must show.

Environment: see gnome_clients.py.
"""

import os
import shutil
import signal
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import desktops  # noqa: E402
from decoy import Decoy  # noqa: E402
from gnome_clients import (HEAD, WAYLAND_WINDOWS, WINDOWS_LIST, WINDOWS_LIST_IDLED,  # noqa: E402
                           RemoteInput, companion, env, run_windows_list,
                           start_companion, wayland_windows, x11_window)
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402
import gnome_clients  # noqa: E402
import gnome_desktop  # noqa: E402
from idle_companion import CompanionCases, companion_answer, socket_path  # noqa: E402


def rows(test, run):
    test.assertEqual((run.returncode, run.stderr), (0, b""))
    head = HEAD.match(run.stdout)
    test.assertIsNotNone(head, run.stdout)
    return run.stdout[head.end():].decode()


def wayland_windows_in(run_env):
    return WaylandWindows([WAYLAND_WINDOWS], run_env)


class GnomeCompanion(unittest.TestCase):
    def setUp(self):
        start_companion(self)

    def test_asks_the_companion_alone_neither_the_shell_nor_the_session_bus(self):
        # A runtime folder of its own, where the shell's display and the session
        # bus are decoys that count connections, and the companion's socket is a
        # hard link to the real one (the same socket, as the program checks it).
        # Beside the session's runtime folder, where the hard link can be.
        with wayland_windows() as native, tempfile.TemporaryDirectory(
                dir=Path(env()["XDG_RUNTIME_DIR"]).parent) as runtime:
            native.open("one", "One")
            os.chmod(runtime, 0o700)
            own = dict(env(), XDG_RUNTIME_DIR=runtime,
                       DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/bus")
            display = Decoy(self, Path(runtime) / own["WAYLAND_DISPLAY"])
            bus = Decoy(self, Path(runtime) / "bus")
            os.link(self.companion.socket, socket_path(runtime, own["WAYLAND_DISPLAY"]))
            for _ in range(3):
                self.assertEqual(rows(self, run_windows_list(own)), "X;One\n")
            self.assertEqual((display.connections(), bus.connections()), (0, 0))

    def test_every_change_is_in_the_very_next_snapshot(self):
        # Each step, then one run: no waiting for the shell to catch up.
        with RemoteInput() as remote_input, wayland_windows() as native, x11_window():
            native.open("one", "One")
            native.open("two", "Two")
            steps = (
                ("started", lambda: None, "X;Two\n ;One\n ;window 0\n"),
                ("retitled", lambda: native.retitle("two", "Two; renamed"),
                 "X;Two; renamed\n ;One\n ;window 0\n"),
                ("raised", lambda: native.raise_("one", remote_input.press_key),
                 "X;One\n ;Two; renamed\n ;window 0\n"),
                ("opened", lambda: native.open("three", "Three"),
                 "X;Three\n ;Two; renamed\n ;One\n ;window 0\n"),
            )
            for what, step, expected in steps:
                step()
                self.assertEqual(rows(self, run_windows_list()), expected, what)
                if what == "raised":
                    # Minimised, the window keeps the focus until the shell next
                    # draws, which gives it to the window below and raises that.
                    native.minimise("one")
                    desktops.wait_until(lambda: rows(self, run_windows_list()) ==
                                        "X;Two; renamed\n ;One\n ;window 0\n", 10,
                                        "the focus to leave the minimised window")
            # Closed: gone from the next snapshot, the focus wherever the shell put it.
            native.close_window("three")
            after = rows(self, run_windows_list())
            self.assertEqual([row[2:] for row in after.splitlines()],
                             ["Two; renamed", "One", "window 0"])
            # A window that never got content changes nothing.
            native.open("unshown", "Never shown", "never-mapped")
            self.assertEqual(rows(self, run_windows_list()), after)


class GnomeShellRestarted(unittest.TestCase):
    """A GNOME Shell of its own, ended and started again on its session bus."""

    def test_a_run_between_is_one_line_then_the_companion_follows_the_new_shell(self):
        state = tempfile.mkdtemp(prefix="windows-list-gnome-restarted-")
        self.addCleanup(shutil.rmtree, state, ignore_errors=True)
        self.addCleanup(gnome_desktop.stop, state)  # first: nothing writes there after
        gnome_desktop.start(state, os.environ["BUILD_DIR"])
        shell_env = gnome_desktop.client_env(state)
        with companion(shell_env) as following:
            self.assertEqual(rows(self, run_windows_list(shell_env)), "")
            gnome_desktop.stop_shell(state)
            run = run_windows_list(shell_env)
            self.assertEqual((run.returncode, run.stdout), (1, b""))
            self.assertRegex(run.stderr, rb"\Awindows-list: [^\n]+\n\Z")
            gnome_desktop.start_shell(state)
            desktops.wait_until(lambda: b"\nwindows\n" in companion_answer(shell_env), 30,
                                "the companion to follow the new shell")
            with wayland_windows_in(shell_env) as native:
                native.open("after", "After")
                self.assertEqual(rows(self, run_windows_list(shell_env)), "X;After\n")
            code, out, err = following.stop()
        self.assertEqual((code, out), (0, b""))
        self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went away '
                              rb'and came back [0-9]+\.[0-9] s later: following it again\n\Z')


class GnomeIdleCompanion(CompanionCases, unittest.TestCase):
    """The companion's cases of every idle desktop, on GNOME Shell. Without a
    companion the program asks the shell for the idle time itself."""

    windows_list, windows_list_idled = WINDOWS_LIST, WINDOWS_LIST_IDLED

    @classmethod
    def setUpClass(cls):
        cls.remote_input = RemoteInput()

    @classmethod
    def tearDownClass(cls):
        cls.remote_input.close()

    def as_user(self, argv):
        return argv

    def env(self):
        return env()

    def runtime_dir(self):
        return env()["XDG_RUNTIME_DIR"]

    def give_input(self):
        self.remote_input.do("move")

    def desktop_pid(self):
        return int((Path(gnome_clients.STATE_DIR) / "shell.pid").read_text())

    def test_without_a_companion_the_idle_time_is_zero(self):
        # GNOME Shell tells the program the idle time itself.
        self.assertFalse(self.socket().exists())
        self.give_input()
        self.assertEqual(self.idle_time(), 0)

    def test_a_stuck_companion_counts_as_none(self):
        with self.companion() as stuck:
            self.give_input()
            stuck.process.send_signal(signal.SIGSTOP)
            try:
                # The shell asked itself, within the program's time.
                self.assertEqual(self.idle_time(), 0)
            finally:
                stuck.process.send_signal(signal.SIGCONT)


if __name__ == "__main__":
    unittest.main()
