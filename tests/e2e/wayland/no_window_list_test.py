"""End-to-end: Wayland displays that windows-list cannot read a window list from:
weston, which offers no window-list protocol, Wayfire without its
foreign-toplevel plugin, and displays that are not there. Each way: one line
on standard error, nothing on standard output, status 1.

Environment (set by CTest): WINDOWS_LIST (the build), and STATE_DIR (the
weston or Wayfire fixture of wlroots_desktops.py) for the cases on a desktop.
"""

import os
import re
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

import wlroots_desktops as wlroots


def run(argv, env):
    return subprocess.run(argv, env=env, capture_output=True, timeout=30)


def assert_the_desktop_has_no_list(test, after=""):
    """windows-list on the fixture's desktop: the line, `after` at its end."""
    state = os.environ["STATE_DIR"]
    windows_list = wlroots.install_for_user(state, os.environ["WINDOWS_LIST"])
    env = wlroots.wayland_env(state)
    name = env["WAYLAND_DISPLAY"]
    result = run(wlroots.as_user([windows_list]), env)
    test.assertEqual(result.stdout, b"")
    test.assertEqual(result.stderr, f'windows-list: the Wayland desktop "{name}" offers no'
                                    f' window list that windows-list can read{after}\n'.encode())
    test.assertEqual(result.returncode, 1)


class NoWindowList(unittest.TestCase):
    def test_desktop_without_a_window_list_is_one_line_on_stderr_and_status_one(self):
        assert_the_desktop_has_no_list(self)

    def test_display_with_no_compositor_is_one_line_on_stderr_and_status_one(self):
        with tempfile.TemporaryDirectory() as runtime:
            # A compositor that crashed leaves its socket file behind, with no one listening.
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as stale:
                stale.bind(str(Path(runtime) / "wayland-stale"))
            cases = {
                "no socket of that name": "wayland-missing",
                "no socket at that path": str(Path(runtime) / "missing" / "wayland-0"),
                "a socket no one listens on": "wayland-stale",
            }
            for case, display in cases.items():
                with self.subTest(case):
                    env = {"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime,
                           "WAYLAND_DISPLAY": display}
                    result = run([os.environ["WINDOWS_LIST"]], env)
                    self.assertEqual(result.stdout, b"")
                    self.assertRegex(result.stderr,
                                     rb'\Awindows-list: [^\n]*"' + re.escape(display.encode())
                                     + rb'"[^\n]*\n\Z')
                    self.assertEqual(result.returncode, 1)


class WayfireWithoutList(unittest.TestCase):
    def test_the_line_names_the_plugin_that_switches_the_list_on(self):
        # Known by its wayfire-shell plugin's global, which the fixture keeps.
        assert_the_desktop_has_no_list(
            self, ': add foreign-toplevel to "plugins" in the [core] section of wayfire.ini')


if __name__ == "__main__":
    unittest.main()
