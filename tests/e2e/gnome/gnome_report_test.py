"""End-to-end: the Linux windows-list on headless GNOME Shell (Wayland) with
its shell extension, native Wayland windows and one X11 window (Xwayland).
Environment: see gnome_clients.py.
"""

import contextlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import desktops  # noqa: E402
import gnome_desktop  # noqa: E402
import outputs  # noqa: E402
from gnome_clients import (EXTENSIONS_OFF, HEAD, NOT_ENABLED, NOT_INSTALLED, ROW,  # noqa: E402
                           WINDOWS_LIST, RemoteInput, beside_companion_if_asked, env,
                           installed_after_start, problem_line, run_windows_list,
                           wayland_windows, x11_window)

CHECK_GNOME_SHELL = Path(__file__).resolve().parents[3] / "gnome-extension" / "check-gnome-shell"


def idle_seconds(test, report):
    head = HEAD.match(report)
    test.assertIsNotNone(head, report)
    return int(head.group(1))


def rows_of(test, report):
    head = HEAD.match(report)
    test.assertIsNotNone(head, report)
    return report[head.end():]


def wait_for_rows(test, rows):
    """The report once its rows are `rows`: what the test client asked may
    reach the shell's list a moment after the client's request."""
    seen = []

    def shows_rows():
        seen.append(run_windows_list())
        return seen[-1].returncode == 0 and rows_of(test, seen[-1].stdout) == rows

    try:
        desktops.wait_until(shows_rows, 15, "the expected rows")
    except TimeoutError:
        test.assertEqual(rows_of(test, seen[-1].stdout).decode(), rows.decode())
    return seen[-1]


class GnomeReport(unittest.TestCase):
    def setUp(self):
        beside_companion_if_asked(self)

    def test_report_lists_the_shells_windows_top_most_first(self):
        # (name, title, how); raised in this order, so the last is on top and focused.
        windows = (
            ("twin1", "Twin", ""),
            ("twin2", "Twin", ""),
            ("euro", "Prix 5 \u20ac", ""),
            ("long", "\u20ac" * 100, ""),  # 300 bytes, cut to 252: never inside a character
            ("feed", "Line\nfeed", ""),  # one window, one line
            ("semicolon", "a;b", ""),
            ("front", "Front", ""),
        )
        with RemoteInput() as remote_input, wayland_windows() as native:
            native.open("minimised", "Minimised", "minimised")
            native.open("unshown", "Never shown", "never-mapped")  # no buffer ever: no row
            with x11_window():  # above the minimised window, below the rest
                for name, title, how in windows:
                    native.open(name, title, how)
                for name, _, _ in windows:
                    native.raise_(name, remote_input.press_key)
                run = wait_for_rows(self, (
                    "X;Front\n"
                    " ;a;b\n"
                    " ;Line feed\n"
                    " ;" + "\u20ac" * 84 + "\n"
                    " ;Prix 5 \u20ac\n"
                    " ;Twin\n"
                    " ;Twin\n"
                    " ;window 0\n"  # the X11 window, once
                    " ;Minimised\n"  # minimised windows stay listed, as on Windows
                ).encode())
                self.assertEqual(run.stderr, b"")

    def test_front_mark_follows_the_focus(self):
        with RemoteInput() as remote_input, wayland_windows() as native:
            for name in ("one", "two", "three"):
                native.open(name, name.capitalize())
            for name, rows in (("one", "X;One\n ;Three\n ;Two\n"),
                               ("three", "X;Three\n ;One\n ;Two\n"),
                               ("two", "X;Two\n ;Three\n ;One\n")):
                with self.subTest(focused=name):
                    native.raise_(name, remote_input.press_key)
                    wait_for_rows(self, rows.encode())
            native.close_window("two")  # the shell gives the focus to the next window
            wait_for_rows(self, b"X;Three\n ;One\n")

    def test_idle_time_follows_input(self):
        with RemoteInput() as remote_input:
            remote_input.do("move")
            self.assertEqual(idle_seconds(self, run_windows_list().stdout), 0)
            time.sleep(2.2)  # the quiet time being measured
        self.assertGreaterEqual(idle_seconds(self, run_windows_list().stdout), 2)

    def test_snapshots_while_windows_come_and_go_are_always_well_formed(self):
        with wayland_windows() as native:
            native.start_churn()
            for _ in range(60):
                run = run_windows_list()
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, b"")
                rows = rows_of(self, run.stdout)
                self.assertTrue(rows == b"" or rows.endswith(b"\n"), rows)
                for row in rows.split(b"\n")[:-1]:
                    self.assertRegex(row, ROW)
            native.stop_churn()

    def test_without_the_extension_the_user_is_told_what_to_do(self):
        # The setting that turns the extension off, and what the program says then.
        for key, value, message in (("enabled-extensions", "[]", NOT_ENABLED),
                                    ("disable-user-extensions", "true", EXTENSIONS_OFF)):
            with self.subTest(key=key), extension_disabled(key, value):
                run = run_windows_list()
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (1, b"", problem_line(message)))

    def test_unwritable_output_ends_with_status_one_and_says_nothing(self):
        with outputs.unwritable_outputs() as targets:
            for name, target in targets:
                with self.subTest(output=name):
                    run = run_windows_list(stdout=target)
                    self.assertEqual((run.returncode, run.stderr), (1, b""))
        # Closed: the bus connection must not take descriptor 1 for the report.
        run = subprocess.run(["sh", "-c", 'exec "$0" >&-', WINDOWS_LIST], env=env(),
                             stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((run.returncode, run.stderr), (1, b""))


class GnomeShellWithoutExtension(unittest.TestCase):
    """A GNOME Shell of its own, started before the extension was installed."""

    def test_says_not_installed_then_installed_after_the_shell_started(self):
        with tempfile.TemporaryDirectory() as state:
            try:
                gnome_desktop.start(state, os.environ["BUILD_DIR"], with_extension=False)
                shell_env = gnome_desktop.client_env(state)
                for step, message in ((None, NOT_INSTALLED),
                                      ("install", installed_after_start(
                                          gnome_desktop.extension_folder(state)))):
                    if step:
                        gnome_desktop.install_extension(os.environ["BUILD_DIR"], state)
                    run = run_windows_list(shell_env)
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (1, b"", problem_line(message)), step)
            finally:
                gnome_desktop.stop(state)


class GnomeShellChecked(unittest.TestCase):
    """A GNOME Shell of its own, and the variant for GNOME Shell 45 and later
    checked against it as against a newer one (on Debian 12, GNOME Shell 43)."""

    def test_the_45_variant_is_not_named_and_the_line_says_what_this_shell_lacks(self):
        variant = Path(os.environ["EXTENSION_BUILD"], "gnome-45", gnome_desktop.UUID)
        lacks = ("resource:///org/gnome/shell/extensions/extension.js",
                 "extensionManager of resource:///org/gnome/shell/ui/main.js")
        with tempfile.TemporaryDirectory() as state, tempfile.TemporaryDirectory() as data:
            folder = Path(data, "gnome-shell", "extensions", gnome_desktop.UUID)
            check = subprocess.run([str(CHECK_GNOME_SHELL), str(variant), str(folder)],
                                   capture_output=True, text=True, timeout=180)
            version = subprocess.run(["gnome-shell", "--version"], capture_output=True,
                                     text=True, check=True).stdout.split()[-1]
            self.assertEqual((check.returncode, check.stderr), (1, ""))
            self.assertEqual(check.stdout, f"windows-list: GNOME Shell {version} lacks what"
                             " windows-list's GNOME Shell extension calls: " + ", ".join(lacks)
                             + f"; the extension does not name GNOME Shell {version.split('.')[0]}\n")
            # Not named: the variant's own metadata, and what the check found.
            self.assertEqual((folder / "metadata.json").read_bytes(),
                             (variant / "metadata.json").read_bytes())
            self.assertEqual((folder / "shell-check.txt").read_text().splitlines()[1:],
                             [f"lacks: {what}" for what in lacks])
            try:
                gnome_desktop.start(state, os.environ["BUILD_DIR"], with_extension=False,
                                    data_dir=data)
                run = run_windows_list(gnome_desktop.client_env(state))
            finally:
                gnome_desktop.stop(state)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", problem_line(
            f"GNOME Shell {version} refuses windows-list's GNOME Shell extension as out of date:"
            " it names GNOME Shell 45, 46, 47, 48, 49, 50, 51, and GNOME Shell"
            f" {version} lacks what it calls: {', '.join(lacks)}; a windows-list made for this"
            " GNOME Shell is needed")))


def shell_setting(key, value=None):
    """Reads the key of org.gnome.shell, or sets it to `value`."""
    command = ["gsettings", "get" if value is None else "set", "org.gnome.shell", key]
    return subprocess.run(command + ([] if value is None else [value]), env=env(), check=True,
                          capture_output=True, text=True, timeout=30).stdout.strip()


@contextlib.contextmanager
def extension_disabled(key, value):
    """The shell disables the extension when the setting changes, and enables
    it again on the way out: disable() must have undone all that enable() did."""
    before = shell_setting(key)
    shell_setting(key, value)
    try:
        desktops.wait_until(lambda: run_windows_list().returncode == 1, 30,
                            "the extension to be disabled")
        yield
    finally:
        shell_setting(key, before)
        desktops.wait_until(lambda: run_windows_list().returncode == 0, 30,
                            "the extension to be enabled again")


if __name__ == "__main__":
    unittest.main()
