"""End-to-end: windows-list on Mir (miral-shell: 2.20 in Debian 13, 2.28 in unstable),
nested on a headless weston. Mir has the wlroots window list but serves it
only when started with --add-wayland-extensions=zwlr_foreign_toplevel_manager_v1:
without it, the one line names that option; with it, the report is exact.

Environment (set by CTest): STATE_DIR (a wlroots_desktops.py Mir fixture,
with or without the list), WINDOWS_LIST and WAYLAND_WINDOWS (the builds).
"""

import os
import subprocess
import unittest

import desktops
import wlroots_desktops as wlroots
from wlroots_windows import WlrootsWindows

STATE_DIR = os.environ["STATE_DIR"]
MIR_OPTION = (b"start Mir with --add-wayland-extensions=zwlr_foreign_toplevel_manager_v1"
              b" (or put add-wayland-extensions=zwlr_foreign_toplevel_manager_v1 in its"
              b" .config file)")


class MirCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.windows_list = wlroots.install_for_user(STATE_DIR, os.environ["WINDOWS_LIST"])
        cls.wayland_windows = wlroots.install_for_user(STATE_DIR, os.environ["WAYLAND_WINDOWS"])

    def run_windows_list(self):
        return subprocess.run(wlroots.as_user([self.windows_list]),
                              env=wlroots.wayland_env(STATE_DIR), capture_output=True, timeout=30)


class MirWithoutList(MirCase):
    def test_the_line_names_the_option_that_switches_the_list_on(self):
        display = wlroots.wayland_env(STATE_DIR)["WAYLAND_DISPLAY"].encode()
        run = self.run_windows_list()
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, b'windows-list: the Wayland desktop "' + display
                         + b'" offers no window list that windows-list can read: '
                         + MIR_OPTION + b"\n")
        self.assertEqual(run.returncode, 1)


class MirWithList(MirCase):
    HEAD = b"Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n"

    def report(self, rows_bottom_first, top_most_first):
        """The exact report of these rows, given bottom-most first, in the
        order this Mir announces its windows."""
        rows = list(reversed(rows_bottom_first)) if top_most_first else rows_bottom_first
        return self.HEAD + b"".join(row.encode() + b"\n" for row in rows)

    def test_report_is_exact_in_stacking_order_with_the_newest_in_front(self):
        # Mir announces its windows in its stacking order: Mir 2.20 bottom-most
        # first, Mir 2.28 top-most first. It raises and activates a new window.
        # The first report says which of the two this Mir does; every later one
        # must keep to it. An untitled window has no row.
        native = [b"Plain", b"--untitled", "Price: 5 \u20ac".encode(), b"a;b", b"Front"]
        rows = [" ;Plain", " ;Price: 5 \u20ac", " ;a;b", "X;Front"]
        with WlrootsWindows(STATE_DIR, self.wayland_windows, native) as windows:
            run = self.run_windows_list()
            self.assertEqual((run.stderr, run.returncode), (b"", 0))
            top_most_first = run.stdout == self.report(rows, True)
            self.assertEqual(run.stdout, self.report(rows, top_most_first))
            # A window opened later is on top, and is in front.
            windows.helpers[-1].open("later", "Later")
            rows = rows[:-1] + [" ;Front", "X;Later"]
            self.assert_report_becomes(self.report(rows, top_most_first),
                                       "Mir to activate the new window")
            # A minimised window is listed, and not in front. (Mir keeps it
            # below the active window in its stacking order.)
            windows.helpers[-1].open("minimised", "Minimised", "minimised")
            rows = rows[:-1] + [" ;Minimised", "X;Later"]
            self.assert_report_becomes(self.report(rows, top_most_first),
                                       "Mir to list the minimised window")

    def assert_report_becomes(self, expected, what):
        # Mir activates a window once it has drawn it, a moment after.
        try:
            desktops.wait_until(lambda: self.run_windows_list().stdout == expected, 10, what)
        except TimeoutError:
            pass  # the assertion says what was there instead
        self.assertEqual(self.run_windows_list().stdout, expected)


if __name__ == "__main__":
    unittest.main()
