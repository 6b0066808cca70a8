"""windows-list-idled on a real desktop, and the idle time windows-list reports
with it: what every desktop with an idle protocol must show, written once.

A desktop's test class mixes CompanionCases into a unittest.TestCase and says
how to run a program in its session (as_user, env), where the runtime folder
is (runtime_dir) and how to make input the compositor counts as the user's
(give_input); IdleReadings alone reads the idle time beside a companion that
the desktop itself started. WINDOWS_LIST and WINDOWS_LIST_IDLED name the builds, already
copied where the desktop's user can run them.
"""

import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

import desktops

DEADLINE_S = 2.0  # how long a run, or one try of the companion, waits for the desktop
INPUT_AGAIN_S = 3  # see assert_idle_grows_from_input
IDLE_LINE = re.compile(rb"\AQuorbelin Drovenik\nIdle time: ([0-9]+)\nFront;Title;\n")


def socket_path(runtime_dir, display):
    """Where windows-list looks for the companion of `display`: the display's
    name (its runtime folder taken off, other characters than letters, digits
    and -_. escaped as %XX), or, where that would be too long for a socket
    address (108 bytes with its NUL), a 64-bit FNV-1a hash of it."""
    folder = str(runtime_dir).rstrip("/") or "/"
    if display.startswith(folder + "/") and "/" not in display[len(folder) + 1:]:
        display = display[len(folder) + 1:]
    name = "".join(c if c.isascii() and (c.isalnum() or c in "-_.") else
                   "".join(f"%{b:02X}" for b in c.encode()) for c in display)
    path = f"{folder}/windows-list-idled-{name}.sock"
    if len(path.encode()) >= 108:
        value = 14695981039346656037
        for byte in display.encode():
            value = ((value ^ byte) * 1099511628211) % 2**64
        path = f"{folder}/windows-list-idled-hash-{value:016x}.sock"
    return Path(path)


def companion_answer(env):
    """The whole answer of the companion of the session in `env`."""
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(10)
        connection.connect(str(socket_path(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"])))
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    return answer


class Companion:
    """A running windows-list-idled; ready once its socket is there."""

    def __init__(self, argv, env, socket, ready=True):
        """Started; with `ready`, once its socket is there (else: wait_ready)."""
        self.socket = socket
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if ready:
            self.wait_ready()

    def wait_ready(self):
        try:
            desktops.wait_until(lambda: self.process.poll() is not None or self.socket.exists(),
                                30, "windows-list-idled's socket")
            if self.process.poll() is not None:
                said = self.process.stderr.read().decode(errors="replace").strip()
                raise RuntimeError(f"windows-list-idled ended with status "
                                   f"{self.process.returncode}: {said!r}")
        except BaseException:
            self.stop(signal.SIGKILL)
            raise

    def running(self):
        return self.process.poll() is None

    def stop(self, how=signal.SIGTERM):
        """Its exit status, with what it wrote."""
        if self.process.poll() is None:
            self.process.send_signal(how)
        try:
            out, err = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
        return self.process.returncode, out, err

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class IdleReadings:
    """The idle time windows-list reports in a desktop's session, whoever
    started the companion there."""

    # Hooks of the desktop's test class.
    def as_user(self, argv):
        raise NotImplementedError

    def env(self):
        raise NotImplementedError

    def runtime_dir(self):
        raise NotImplementedError

    def give_input(self):
        raise NotImplementedError

    windows_list = windows_list_idled = None  # set by the desktop's class

    def socket(self):
        return socket_path(self.runtime_dir(), self.env()["WAYLAND_DISPLAY"])

    def idle_time(self):
        """The report's idle seconds; the run must otherwise be clean."""
        run = subprocess.run(self.as_user([self.windows_list]), env=self.env(),
                             capture_output=True, timeout=30)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)
        match = IDLE_LINE.match(run.stdout)
        self.assertIsNotNone(match, run.stdout)
        return int(match.group(1))

    def wait_for_idle_time(self, wanted, what):
        desktops.wait_until(lambda: self.idle_time() == wanted, 10, what)

    def assert_idle_grows_from_input(self, give_input=None):
        """Input (give_input, else the class's), then runs for 2.5 s without
        any: the idle time never falls and reaches 2. The input is given again
        every INPUT_AGAIN_S until the idle time is 0: Wayfire 0.9 in the
        virtual machine once missed the key of a virtual keyboard made at
        that moment (wtype), on its first test."""
        give = give_input or self.give_input
        deadline = time.monotonic() + 10
        while True:
            give()
            given = time.monotonic()
            while time.monotonic() - given < INPUT_AGAIN_S:
                if self.idle_time() == 0:
                    self.assert_idle_grows(2)
                    return
            if time.monotonic() > deadline:
                self.fail("the idle time never came back to 0 after input")

    def assert_idle_grows(self, by):
        """Runs for `by` + 0.5 s without input: the idle time never falls and grows by `by`."""
        start, seen = time.monotonic(), [self.idle_time()]
        while time.monotonic() - start < by + 0.5:
            seen.append(self.idle_time())
        seen.append(self.idle_time())
        self.assertEqual(seen, sorted(seen))
        self.assertGreaterEqual(seen[-1], seen[0] + by, seen)


class CompanionCases(IdleReadings):
    def desktop_pid(self):
        """Hook: the compositor's process, stopped to hold the desktop still."""
        raise NotImplementedError

    def tearDown(self):
        # What a companion killed on purpose leaves behind, for the next test.
        self.socket().unlink(missing_ok=True)

    def companion(self):
        return Companion(self.as_user([self.windows_list_idled]), self.env(), self.socket())

    # The cases.
    def test_idle_time_follows_input(self):
        with self.companion():
            for _ in range(2):
                self.assert_idle_grows_from_input()
            self.give_input()
            self.wait_for_idle_time(0, "idle time 0 after input")

    def test_without_a_companion_the_idle_time_is_zero(self):
        self.assertFalse(self.socket().exists())
        self.assertEqual(self.idle_time(), 0)

    def test_a_killed_companion_counts_as_none_and_a_new_one_takes_over(self):
        with self.companion() as killed:
            killed.stop(signal.SIGKILL)
        self.assertTrue(self.socket().exists())  # left behind
        self.assertEqual(self.idle_time(), 0)
        with self.companion() as successor:
            self.assert_idle_grows_from_input()
            self.assertEqual(successor.stop()[0], 0)

    def test_a_stuck_companion_counts_as_none(self):
        with self.companion() as stuck:
            self.give_input()
            desktops.wait_until(lambda: self.idle_time() >= 1, 10, "idle time 1")
            stuck.process.send_signal(signal.SIGSTOP)  # connections queue; none is answered
            try:
                self.assertEqual(self.idle_time(), 0)
            finally:
                stuck.process.send_signal(signal.SIGCONT)
            self.assertGreaterEqual(self.idle_time(), 1)

    def test_started_while_its_desktop_stands_still_it_follows_once_the_desktop_answers(self):
        # As at a session's start, with the compositor too busy to answer:
        # held still for longer than each of the companion's tries waits.
        desktop = self.desktop_pid()
        os.kill(desktop, signal.SIGSTOP)
        try:
            waiting = Companion(self.as_user([self.windows_list_idled]), self.env(), self.socket(),
                                ready=False)
            held = time.monotonic()
            while time.monotonic() - held < 2.5 * DEADLINE_S:  # the stillness waited out
                self.assertTrue(waiting.running(), "the companion gave up")
                self.assertFalse(self.socket().exists())
                time.sleep(0.1)
        finally:
            os.kill(desktop, signal.SIGCONT)
        with waiting:
            waiting.wait_ready()
            self.assert_idle_grows_from_input()
            code, out, err = waiting.stop()
        self.assertEqual((code, out), (0, b""))
        self.assertRegex(err, rb'\Awindows-list-idled: the Wayland desktop "[^"]+" answered '
                              rb'[0-9]+\.[0-9] s after the companion started: following it\n\Z')

    def test_a_second_start_leaves_the_first_running(self):
        with self.companion() as first:
            second = subprocess.run(self.as_user([self.windows_list_idled]), env=self.env(),
                                    capture_output=True, timeout=30)
            self.assertEqual((second.returncode, second.stdout, second.stderr), (0, b"", b""))
            self.assertTrue(first.running())
            self.assert_idle_grows_from_input()

    def test_sigterm_and_sigint_end_it_and_remove_its_socket(self):
        for how in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=how.name), self.companion() as companion:
                self.assertEqual(companion.stop(how), (0, b"", b""))
                self.assertFalse(self.socket().exists())
