"""End-to-end: windows-list on wlroots desktops (sway, labwc, Wayfire),
headless, with native Wayland windows and an X11 window through Xwayland.

Environment (set by CTest): STATE_DIR (a wlroots_desktops.py sway, labwc or
Wayfire fixture), WINDOWS_LIST, WAYLAND_WINDOWS and WINDOW_MAKER (the builds).
"""

import os
import re
import subprocess
import unittest

import wlroots_desktops as wlroots
from wlroots_windows import (INVALID_TITLE, WlrootsWindows, announces_oldest_first,
                          refuses_invalid_titles, untitled_row, wait_until_no_windows)
from wayland_client.wayland_windows import WaylandWindows

STATE_DIR = os.environ["STATE_DIR"]

# In the order they are mapped, after the Xwayland window.
NATIVE = [
    b"Plain",
    b"--untitled",  # mapped, but with no title: no row (Wayfire: one, "nil")
    b"--never-mapped", b"Never shown",  # has a title, never shown: no row
    "Price: 5 \u20ac".encode(),
    "\u20ac".encode() * 100,  # 300 bytes
    INVALID_TITLE,
    b"line\nfeed",
    b"a;b",
    b"Twin",
    b"Twin",
    b"Front",
]
X_TITLE = "Xwayland window"

# Most recently mapped first (wlroots 0.19 and older; 0.20 announces them the
# other way round); sway, labwc and Wayfire put the newest window in front.
NEWEST_FIRST_ROWS = [
    "Front",
    "Twin",
    "Twin",
    "a;b",
    "line feed",
    "Bad \ufffd byte",
    "\u20ac" * 84,  # cut to 252 bytes: 254 would split a character
    "Price: 5 \u20ac",
    "Plain",
    X_TITLE,
]

# windows-list's line where the compositor did not answer in time.
LATE_LINE = re.compile(rb'\Awindows-list: the Wayland display "[^"]+" did not answer within 2 s\n\Z')
CHURN_REPORT = re.compile(
    rb"Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n([X ];churn [0-9]+( renamed)?\n)*")


def report(rows, front):
    lines = ["Quorbelin Drovenik", "Idle time: 0", "Front;Title;"]
    lines += [("X;" if title == front else " ;") + title for title in rows]
    return ("\n".join(lines) + "\n").encode()


class WlrootsReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.windows_list = wlroots.install_for_user(STATE_DIR, os.environ["WINDOWS_LIST"])
        cls.wayland_windows = wlroots.install_for_user(STATE_DIR, os.environ["WAYLAND_WINDOWS"])
        cls.window_maker = wlroots.install_for_user(STATE_DIR, os.environ["WINDOW_MAKER"])
        # Where the compositor disconnects a client for a title that is not
        # UTF-8, that window stays out; the rows come in the compositor's order.
        cls.native, rows = NATIVE, NEWEST_FIRST_ROWS
        if refuses_invalid_titles(STATE_DIR, cls.wayland_windows):
            cls.native = [title for title in NATIVE if title != INVALID_TITLE]
            rows = [row for row in rows if row != "Bad \ufffd byte"]
        # Where the compositor names a window that has no title, it has a row.
        untitled = untitled_row(STATE_DIR, cls.wayland_windows, cls.windows_list)
        if untitled is not None:
            rows = rows[:rows.index("Plain")] + [untitled] + rows[rows.index("Plain"):]
        if announces_oldest_first(STATE_DIR, cls.wayland_windows, cls.windows_list):
            rows = rows[::-1]
        cls.desktop_rows = rows

    def run_windows_list(self):
        run = subprocess.run(wlroots.as_user([self.windows_list]),
                             env=wlroots.wayland_env(STATE_DIR), capture_output=True, timeout=30)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)
        return run.stdout

    def desktop(self):
        return WlrootsWindows(STATE_DIR, self.wayland_windows, self.native, self.window_maker,
                           X_TITLE)

    def test_report_is_exact_in_the_order_the_compositor_announces(self):
        with self.desktop():
            self.assertEqual(self.run_windows_list(), report(self.desktop_rows, "Front"))

    def test_front_mark_follows_the_focus(self):
        """The focus moved through the compositor's IPC (sway, Wayfire)."""
        with self.desktop():
            for title in ("Plain", X_TITLE, "a;b", "Front"):
                with self.subTest(focus=title):
                    self.assertIsNone(wlroots.focus(STATE_DIR, title))
                    self.assertEqual(self.run_windows_list(), report(self.desktop_rows, title))

    def test_snapshots_while_toplevels_come_and_go_are_always_well_formed(self):
        # In the virtual machine the compositor draws on emulated CPUs: busy
        # with windows that come and go without pause, it may not answer within
        # windows-list's 2 s, which is then its one line, never half a report.
        churn = WaylandWindows(wlroots.as_user([self.wayland_windows, "--churn"]),
                               wlroots.wayland_env(STATE_DIR))
        full = late = 0
        try:
            for _ in range(200):
                run = subprocess.run(wlroots.as_user([self.windows_list]),
                                     env=wlroots.wayland_env(STATE_DIR), capture_output=True,
                                     timeout=30)
                if wlroots.IN_GUEST and run.returncode == 1:
                    self.assertEqual(run.stdout, b"")
                    self.assertRegex(run.stderr, LATE_LINE)
                    late += 1
                    continue
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertIsNotNone(CHURN_REPORT.fullmatch(run.stdout), run.stdout)
                # The whole list is one answer of the compositor: never two windows in front.
                self.assertLessEqual(run.stdout.count(b"\nX;"), 1, run.stdout)
                full += 1
        finally:
            churn.close()
            wait_until_no_windows(STATE_DIR)
        print(f"while windows came and went: {full} full reports, {late} times the one line "
              f"at the deadline")
        self.assertGreater(full, late, "most snapshots a full report")


if __name__ == "__main__":
    unittest.main()
