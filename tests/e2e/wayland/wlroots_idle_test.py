"""End-to-end: windows-list-idled on wlroots desktops: sway
(org_kde_kwin_idle on 1.7, ext_idle_notifier_v1 on newer ones), Wayfire and
Hyprland (ext_idle_notifier_v1), and the idle time windows-list reports with
it; on sway also who is believed on either side of its socket and its
lifetime with the compositor; on Hyprland the companion started as
docs/companion.md says; desktops where it has nothing to do.

Environment (set by CTest): STATE_DIR (the wlroots_desktops.py sway, Wayfire,
Hyprland or weston fixture), WINDOWS_LIST and WINDOWS_LIST_IDLED (the builds).
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import desktops
import wlroots_desktops as wlroots
from guest import keyboard
from idle_companion import Companion, CompanionCases, IdleReadings, socket_path

STATE_DIR = os.environ.get("STATE_DIR", "")  # none for the case without a display

# Another process answering in the companion's place, whatever it is asked.
FAKE_ANSWERER = """
import socket, sys
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
    listener.bind(sys.argv[1])
    listener.listen()
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        client.sendall(b"99000\\n")
        client.close()
"""


class WlrootsSession:
    """The hooks of idle_companion's classes, for the fixture's compositor."""

    @classmethod
    def setUpClass(cls):
        cls.windows_list = wlroots.install_for_user(STATE_DIR, os.environ["WINDOWS_LIST"])
        cls.windows_list_idled = wlroots.install_for_user(STATE_DIR,
                                                          os.environ["WINDOWS_LIST_IDLED"])

    def as_user(self, argv):
        return wlroots.as_user(argv)

    def env(self):
        return wlroots.wayland_env(STATE_DIR)

    def runtime_dir(self):
        return self.env()["XDG_RUNTIME_DIR"]

    def give_input(self):
        given = wlroots.give_input(STATE_DIR)
        self.assertEqual(given.returncode, 0, given.stdout + given.stderr)

    def desktop_pid(self):
        return wlroots.compositor_pid(STATE_DIR)


class CompanionOnWlroots(WlrootsSession, CompanionCases, unittest.TestCase):
    """The cases every idle desktop shares, on the fixture's compositor."""


class CompanionStartedByHyprland(WlrootsSession, IdleReadings, unittest.TestCase):
    """The companion that Hyprland started at its hyprland.start event, by
    the line docs/companion.md gives (the fixture's hyprland.lua has it, as
    a user's would): serving all session, at the start too, when Hyprland in
    the virtual machine answers no client for some seconds; input resets the
    idle time, from a virtual keyboard or pressed for real."""

    def setUp(self):
        if not self.socket().exists():
            self.fail("no windows-list-idled serves: the one Hyprland started with the line "
                      f"docs/companion.md gives is gone (no {self.socket()}); Hyprland "
                      f"started it with {wlroots.documented_hyprland_line()!r}")

    def test_it_serves_and_the_idle_time_counts(self):
        self.assert_idle_grows(2)

    def test_a_virtual_keyboard_resets_the_idle_time(self):
        self.assert_idle_grows_from_input()  # wtype

    def test_a_real_key_press_resets_the_idle_time(self):
        def press():
            self.assertIsNone(keyboard.press("shift"))

        self.assert_idle_grows_from_input(press)


class CompanionOnSway(CompanionOnWlroots):
    """Beyond those, on sway: who is believed, and the end with the compositor."""

    def fake_answerer(self, argv_prefix, owner=None):
        """A process answering on the companion's socket; `owner` gets the socket file."""
        answerer = subprocess.Popen([*argv_prefix, sys.executable, "-c", FAKE_ANSWERER,
                                     str(self.socket())], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.socket().unlink, missing_ok=True)
        self.addCleanup(answerer.wait)
        self.addCleanup(answerer.kill)
        self.assertEqual(answerer.stdout.readline(), "ready\n")
        if owner is not None:
            os.chown(self.socket(), owner, owner)
        return answerer

    @unittest.skipUnless(os.geteuid() == 0, "needs a second user")
    def test_only_its_own_user_is_believed(self):
        """The desktop's user is nobody; root plays the other user."""
        cases = {
            # The check of the case itself: the same answerer, run as the user, is believed.
            "the user's own process": (wlroots.as_user([]), None, 99),
            "a socket of another user": ([], None, 0),
            "another user's process behind the user's socket": ([], wlroots.UNPRIVILEGED, 0),
        }
        for case, (argv_prefix, owner, idle) in cases.items():
            with self.subTest(case):
                answerer = self.fake_answerer(argv_prefix, owner)
                self.assertEqual(self.idle_time(), idle)
                answerer.kill()
                answerer.wait()
                self.socket().unlink()

    @unittest.skipUnless(os.geteuid() == 0, "needs a second user")
    def test_it_answers_only_its_own_user(self):
        with self.companion():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                client.settimeout(10)
                client.connect(str(self.socket()))
                self.assertEqual(client.recv(64), b"")  # closed without a word

    def test_it_ends_with_its_compositor(self):
        with tempfile.TemporaryDirectory() as state:
            wlroots.start_sway(state)
            try:
                env = wlroots.wayland_env(state)
                companion = Companion(wlroots.as_user([self.windows_list_idled]), env,
                                      socket_path(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))
            finally:
                wlroots.stop(state)
            with companion:
                # Once it has waited its 10 s for the compositor to come back.
                desktops.wait_until(lambda: not companion.running(), 15, "the companion to end")
                code, out, err = companion.stop()
                self.assertEqual((code, out), (0, b""))
                self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" went '
                                      rb'away and did not come back within 10 s: ending\n\Z')


class CompanionWithoutIdleProtocol(unittest.TestCase):
    def run_companion(self, env):
        return subprocess.run(wlroots.as_user([self.program]), env=env, capture_output=True,
                              timeout=30)

    def setUp(self):
        self.program = os.environ["WINDOWS_LIST_IDLED"]

    def test_on_weston_it_says_so_in_one_line_and_ends_with_status_one(self):
        self.program = wlroots.install_for_user(STATE_DIR, self.program)
        env = wlroots.wayland_env(STATE_DIR)
        # A session that calls itself GNOME's but has no GNOME Shell to follow
        # on its bus is told the same.
        line = (f'the Wayland desktop "{env["WAYLAND_DISPLAY"]}" offers no idle '
                f'notification (ext_idle_notifier_v1, org_kde_kwin_idle)')
        for desktop in (None, "GNOME"):
            with self.subTest(desktop=desktop):
                session = {name: value for name, value in env.items()
                           if name != "XDG_CURRENT_DESKTOP"}
                if desktop:
                    session["XDG_CURRENT_DESKTOP"] = desktop
                run = self.run_companion(session)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, f"windows-list-idled: {line}\n".encode())
                self.assertEqual(run.returncode, 1)
                self.assertEqual(list(Path(env["XDG_RUNTIME_DIR"]).glob("windows-list-idled*")),
                                 [])

    def test_without_a_display_it_says_so_in_one_line_and_ends_with_status_one(self):
        with tempfile.TemporaryDirectory() as runtime:
            for case, display in {"WAYLAND_DISPLAY unset": None,
                                  "no compositor": "wayland-missing"}.items():
                with self.subTest(case):
                    env = {"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime}
                    if display:
                        env["WAYLAND_DISPLAY"] = display
                    run = subprocess.run([self.program], env=env, capture_output=True, timeout=30)
                    self.assertEqual(run.stdout, b"")
                    self.assertRegex(run.stderr, rb"\Awindows-list-idled: [^\n]+\n\Z")
                    self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
