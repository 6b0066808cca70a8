"""windows-list-idled following GNOME Shell, against the stand-in shell
(stub_shell.js) on a private session bus: each variant of the extension over a
made-up desktop that changes on command, Mutter's idle monitor, a shell that
stands still, an extension of the release before, and others on the bus who
speak for the shell. The GNOME fixture's Wayland display tells the companion
and the program that they are on a Wayland desktop without idle protocols.

Environment: see gnome_clients.py and stub_shell_test.py; also
WINDOWS_LIST_IDLED (the build).
"""

import os
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import desktops  # noqa: E402
from helper_process import HelperProcess  # noqa: E402
from gnome_clients import HEAD, NOT_ENABLED, problem_line, run_windows_list  # noqa: E402
from idle_companion import Companion, companion_answer, socket_path  # noqa: E402
from stub_shell_test import EXTENSION_BUILD, VARIANTS, shell_handlers, stub_shell  # noqa: E402
import gnome_desktop  # noqa: E402

WINDOWS_LIST_IDLED = os.environ["WINDOWS_LIST_IDLED"]
# The stand-in's desktop at the start, top-most first.
START_ROWS = "X;Top\n ;Minimised\n ;Bottom\n"
# Where the companion is, it alone is asked: a bus no one answers on proves it.
NO_BUS = "unix:path=/nonexistent/bus"


def variant_folder(variant):
    return str(EXTENSION_BUILD / f"gnome-{variant}" / gnome_desktop.UUID)


def rows_and_idle(test, run):
    test.assertEqual((run.returncode, run.stderr), (0, b""))
    head = HEAD.match(run.stdout)
    test.assertIsNotNone(head, run.stdout)
    return run.stdout[head.end():].decode(), int(head.group(1))


def companion_report(test, bus_env):
    """The rows and idle seconds of a run that only the companion answers."""
    return rows_and_idle(test, run_windows_list(dict(bus_env, DBUS_SESSION_BUS_ADDRESS=NO_BUS)))


def follower(bus_env):
    return Companion([WINDOWS_LIST_IDLED], bus_env,
                     socket_path(bus_env["XDG_RUNTIME_DIR"], bus_env["WAYLAND_DISPLAY"]))


class StubFollowed(unittest.TestCase):
    def test_every_change_is_in_the_next_snapshot_from_each_variant(self):
        # (command, the rows of the very next snapshot)
        steps = (
            (None, START_ROWS),
            ("open new New window", "X;New window\n ;Top\n ;Minimised\n ;Bottom\n"),
            ("retitle new Renamed; with a semicolon",
             "X;Renamed; with a semicolon\n ;Top\n ;Minimised\n ;Bottom\n"),
            ("open-unshown late Late", " ;Renamed; with a semicolon\n ;Top\n ;Minimised\n"
             " ;Bottom\n"),  # the focus went to a window the user has not seen yet
            ("show late", "X;Late\n ;Renamed; with a semicolon\n ;Top\n ;Minimised\n ;Bottom\n"),
            ("focus new", " ;Late\nX;Renamed; with a semicolon\n ;Top\n ;Minimised\n ;Bottom\n"),
            ("raise new", "X;Renamed; with a semicolon\n ;Late\n ;Top\n ;Minimised\n ;Bottom\n"),
            ("minimise new", "X;Renamed; with a semicolon\n ;Late\n ;Top\n ;Minimised\n"
             " ;Bottom\n"),
            ("close new", " ;Late\n ;Top\n ;Minimised\n ;Bottom\n"),
            ("close late", " ;Top\n ;Minimised\n ;Bottom\n"),
        )
        # Each variant, and the legacy one on GNOME Shell 41 too, whose Mutter
        # gives the windows there at the start only through the window actors.
        for variant, version in (("43", "43.9"), ("43", "41.9"), ("45", "48.1")):
            shell_args = ("extension", variant_folder(variant), "--shell-version", version,
                          "--idle-monitor")
            with self.subTest(variant=variant, version=version), stub_shell(
                    *shell_args) as (shell, bus_env), follower(bus_env):
                for command, rows in steps:
                    if command:
                        shell.ask(command, "done")
                    self.assertEqual(companion_report(self, bus_env)[0], rows, command)
            # The same report from the program's own way, with no companion.
            with stub_shell(*shell_args) as (shell, bus_env):
                self.assertEqual(rows_and_idle(self, run_windows_list(bus_env))[0], START_ROWS)

    def test_the_idle_time_follows_input(self):
        with stub_shell("extension", variant_folder(VARIANTS[0]), "--idle-monitor") as (
                shell, bus_env), follower(bus_env):
            for _ in range(2):
                shell.ask("input", "done")
                self.assertEqual(companion_report(self, bus_env)[1], 0)
                start, seen = time.monotonic(), []
                while time.monotonic() - start < 2.3:
                    seen.append(companion_report(self, bus_env)[1])
                self.assertEqual(seen, sorted(seen))
                self.assertGreaterEqual(seen[-1], 2, seen)

    def test_disabled_and_enabled_again_the_list_is_followed_anew(self):
        with stub_shell("extension", variant_folder(VARIANTS[0]), "--idle-monitor") as (
                shell, bus_env), follower(bus_env):
            for step, expected in (("disable", (1, b"", problem_line(NOT_ENABLED))),
                                   ("enable", (0, START_ROWS, b""))):
                shell.ask(step, "done")
                # The program's own way at once; the companion's once it has
                # seen the extension's name come and asked it for the list.
                run = run_windows_list(bus_env)
                if expected[0] == 0:
                    self.assertEqual(rows_and_idle(self, run)[0], expected[1])
                    wait_until_followed(bus_env)
                    self.assertEqual(companion_report(self, bus_env)[0], expected[1])
                else:
                    self.assertEqual((run.returncode, run.stdout, run.stderr), expected)
            # disable() took away every handler enable() connected; the list kept follows still.
            shell.ask("disable", "done")
            self.assertEqual(shell_handlers(shell), 0)
            shell.ask("enable", "done")
            wait_until_followed(bus_env)
            shell.ask("open extra Extra", "done")
            self.assertEqual(companion_report(self, bus_env)[0], "X;Extra\n" + START_ROWS.replace(
                "X;", " ;"))

    def test_an_extension_of_the_release_before_is_asked_by_the_program_itself(self):
        with stub_shell("previous", "--idle-monitor") as (_, bus_env), follower(bus_env):
            rows, idle = rows_and_idle(self, run_windows_list(bus_env))
            self.assertEqual(rows, START_ROWS)
            # The companion still tells the idle time, and nothing but that.
            answer = companion_answer(bus_env)
            self.assertRegex(answer, rb"\A(0|[1-9][0-9]*)\n\Z")

    def test_a_shell_that_stands_still_is_taken_at_its_last_word(self):
        with stub_shell("extension", variant_folder(VARIANTS[0]), "--idle-monitor") as (
                shell, bus_env), follower(bus_env):
            shell.ask("open before Before the stall", "done")
            shell.send("stall 3000")
            try:
                for _ in range(3):
                    started = time.monotonic()
                    self.assertEqual(companion_report(self, bus_env)[0],
                                     "X;Before the stall\n" + START_ROWS.replace("X;", " ;"))
                    # Well inside the program's 2 s, as often as a tracker asks.
                    self.assertLess(time.monotonic() - started, 1.5)
            finally:
                shell.expect("done")
            shell.ask("open after After the stall", "done")
            self.assertTrue(companion_report(self, bus_env)[0].startswith(
                "X;After the stall\n ;Before the stall\n"))

    def test_only_the_shell_is_believed(self):
        with stub_shell("extension", variant_folder(VARIANTS[0]), "--idle-monitor") as (
                shell, bus_env), follower(bus_env) as companion, HelperProcess(
                    ["gjs", "-m", str(HERE / "impostor.js"), str(companion.process.pid)],
                    bus_env):
            self.assertEqual(companion_report(self, bus_env), (START_ROWS, 0))
            # The shell lets its name go, and the impostor gets it: not the shell's list.
            shell.ask("disable", "done")
            run = run_windows_list(bus_env)
            self.assertEqual((run.returncode, run.stdout, run.stderr),
                             (1, b"", problem_line(NOT_ENABLED)))

    def test_the_companion_ends_with_the_shell(self):
        with stub_shell("extension", variant_folder(VARIANTS[0]), "--idle-monitor") as (
                shell, bus_env):
            companion = follower(bus_env)
            shell.close()
            desktops.wait_until(lambda: not companion.running(), 30, "the companion to end")
            code, out, err = companion.stop()
            self.assertEqual((code, out), (0, b""))
            # The fixture's display is still there, its bus without a shell.
            self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went away '
                                  rb'and came back with nothing to follow \(no idle notification,'
                                  rb' no GNOME Shell\): ending\n\Z')


def wait_until_followed(bus_env):
    desktops.wait_until(lambda: b"\nwindows\n" in companion_answer(bus_env), 10,
                        "the companion to follow the extension")




if __name__ == "__main__":
    unittest.main()
