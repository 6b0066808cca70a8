"""End-to-end: windows-list on Mir 2.20 (miral-shell, in the Debian roots),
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
    def test_report_is_exact_in_stacking_order_with_the_newest_in_front(self):
        # Mir announces its windows in its stacking order, bottom-most first,
        # and raises and activates a new window: here the windows come oldest
        # mapped first. An untitled window has no row.
        native = [b"Plain", b"--untitled", "Price: 5 \u20ac".encode(), b"a;b", b"Front"]
        with WlrootsWindows(STATE_DIR, self.wayland_windows, native) as windows:
            run = self.run_windows_list()
            self.assertEqual((run.stderr, run.returncode), (b"", 0))
            head = b"Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n"
            self.assertEqual(run.stdout, head + " ;Plain\n ;Price: 5 \u20ac\n ;a;b\nX;Front\n"
                             .encode())
            # A window opened later is listed last, and is in front.
            windows.helpers[-1].open("later", "Later")
            expected = head + " ;Plain\n ;Price: 5 \u20ac\n ;a;b\n ;Front\nX;Later\n".encode()
            # Mir activates a window once it has drawn it, a moment after.
            try:
                desktops.wait_until(lambda: self.run_windows_list().stdout == expected, 10,
                                    "Mir to activate the new window")
            except TimeoutError:
                pass  # the assertion says what was there instead
            self.assertEqual(self.run_windows_list().stdout, expected)
            # A minimised window is listed, and not in front. (Mir keeps it
            # below the active window in its stacking order.)
            windows.helpers[-1].open("minimised", "Minimised", "minimised")
            expected = expected.replace(b"X;Later\n", b" ;Minimised\nX;Later\n")
            try:
                desktops.wait_until(lambda: self.run_windows_list().stdout == expected, 10,
                                    "Mir to list the minimised window")
            except TimeoutError:
                pass
            self.assertEqual(self.run_windows_list().stdout, expected)


if __name__ == "__main__":
    unittest.main()
