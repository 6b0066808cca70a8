"""End-to-end: the program's reader of ext_foreign_toplevel_list_v1, the list
COSMIC's windows come from, on real compositors that offer it beside the
wlroots list (sway 1.10 and labwc 0.8 and later: in the Debian roots). There
windows-list reads the wlroots list, which tells the window in front; the
test helper ext-list-titles reads the ext list with the program's own code,
and must find the same titles, in the order the compositor announces them.

Environment (set by CTest): STATE_DIR (a wlroots_desktops.py sway or labwc
fixture), WINDOWS_LIST, EXT_LIST_TITLES, WAYLAND_WINDOWS and WINDOW_MAKER.
"""

import os
import subprocess
import unittest

import wlroots_desktops as wlroots
from wlroots_report_test import NATIVE, X_TITLE
from wlroots_windows import INVALID_TITLE, WlrootsWindows, refuses_invalid_titles

STATE_DIR = os.environ["STATE_DIR"]


class ExtListOnWlroots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.windows_list = wlroots.install_for_user(STATE_DIR, os.environ["WINDOWS_LIST"])
        cls.ext_list_titles = wlroots.install_for_user(STATE_DIR,
                                                       os.environ["EXT_LIST_TITLES"])
        cls.wayland_windows = wlroots.install_for_user(STATE_DIR, os.environ["WAYLAND_WINDOWS"])
        cls.window_maker = wlroots.install_for_user(STATE_DIR, os.environ["WINDOW_MAKER"])
        cls.native = NATIVE
        if refuses_invalid_titles(STATE_DIR, cls.wayland_windows):
            cls.native = [title for title in NATIVE if title != INVALID_TITLE]

    def run_as_user(self, program):
        run = subprocess.run(wlroots.as_user([program]), env=wlroots.wayland_env(STATE_DIR),
                             capture_output=True, timeout=30)
        self.assertEqual((run.stderr, run.returncode), (b"", 0))
        return run.stdout

    def test_the_ext_list_gives_the_titles_of_the_wlroots_list_in_its_order(self):
        with WlrootsWindows(STATE_DIR, self.wayland_windows, self.native, self.window_maker,
                            X_TITLE):
            wlroots_rows = self.run_as_user(self.windows_list).splitlines()[3:]
            ext_titles = self.run_as_user(self.ext_list_titles).splitlines()
        self.assertEqual(ext_titles, [row[2:] for row in wlroots_rows])


if __name__ == "__main__":
    unittest.main()
