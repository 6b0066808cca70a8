"""End-to-end: the Linux windows-list on a real X server (Xvfb), with the window
manager of the fixture or with none.

Environment (set by CTest): STATE_DIR (the desktops.py fixture state),
WINDOWS_LIST and WINDOW_MAKER (the Linux builds); WINDOWS_LIST_IDLED for ConnectFailures, which
starts an X server of its own.
"""

import os
import re
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import desktops
import outputs

STATE_DIR = os.environ.get("STATE_DIR", "")
WINDOWS_LIST = os.environ["WINDOWS_LIST"]
WINDOW_MAKER = os.environ.get("WINDOW_MAKER", "")

HEAD = re.compile(rb"\AQuorbelin Drovenik\nIdle time: (0|[1-9][0-9]*)\nFront;Title;\n")
ROW = re.compile(rb"[X ];[^\r\n]+\Z")

DESKTOP_ROWS = (
    "X;Front\n"
    " ;a;b c\n"
    " ;Plain text\n"
    " ;Caf\u00e9 Z\u00fcrich\n"
    " ;" + "\u20ac" * 84 + "\n"  # 300 bytes cut to 252: a character is never split
    " ;Minimised\n"  # minimised windows stay listed, as on Windows
    " ;Notes \u2014 draft\n"
).encode()


class WindowMaker:
    """The test-only X client that keeps a known set of windows open."""

    def __init__(self, *scenario):
        self.process = subprocess.Popen([WINDOW_MAKER, *scenario], env=desktops.x_env(STATE_DIR),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline()  # blocks until its windows are there
        if line.strip() != b"ready":
            self.process.kill()
            raise RuntimeError(f"window-maker {scenario} did not get ready: {line!r}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.communicate(b"quit\n", timeout=30)


NO_SERVER = "no X server answers there; run windows-list inside the desktop session"
NOTHING_SET = ("no desktop to ask: neither WAYLAND_DISPLAY nor DISPLAY is set; "
               "run windows-list inside the desktop session")


def free_display():
    """A display number no server holds: neither its socket file here nor its
    abstract socket, which servers in the Debian roots (their own /tmp, this
    machine's network) share with this machine's."""
    abstract = {line.split()[-1] for line in Path("/proc/net/unix").read_text().splitlines()[1:]
                if line.split()[-1].startswith("@/tmp/.X11-unix/X")}
    return next(n for n in range(4000, 5000) if not Path(f"/tmp/.X11-unix/X{n}").exists()
                and f"@/tmp/.X11-unix/X{n}" not in abstract)


def run_windows_list(*args, env=None, **kwargs):
    return subprocess.run([WINDOWS_LIST, *args], env=env or desktops.x_env(STATE_DIR),
                          stdout=kwargs.pop("stdout", subprocess.PIPE), stderr=subprocess.PIPE,
                          timeout=30, **kwargs)


def idle_seconds(test, report):
    head = HEAD.match(report)
    test.assertIsNotNone(head, report)
    return int(head.group(1))


class X11Report(unittest.TestCase):
    def test_desktop_report_is_exact_with_or_without_arguments(self):
        with WindowMaker("desktop"):
            for args in ([], ["--help"], ["-l", "two words"]):
                with self.subTest(args=args):
                    run = run_windows_list(*args)
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(run.stderr, b"")
                    head = HEAD.match(run.stdout)
                    self.assertIsNotNone(head, run.stdout)
                    self.assertEqual(run.stdout[head.end():], DESKTOP_ROWS)

    def test_idle_time_follows_input(self):
        env = desktops.x_env(STATE_DIR)
        for position in ("17 23", "42 7"):  # two places, so the pointer really moves
            subprocess.run(["xdotool", "mousemove", "--sync", *position.split()], env=env,
                           check=True)
        self.assertEqual(idle_seconds(self, run_windows_list().stdout), 0)
        time.sleep(2.2)  # the quiet time being measured
        self.assertGreaterEqual(idle_seconds(self, run_windows_list().stdout), 2)

    def test_snapshots_while_windows_come_and_go_are_always_well_formed(self):
        with WindowMaker("churn"):
            for _ in range(200):
                run = run_windows_list()
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stderr, b"")
                head = HEAD.match(run.stdout)
                self.assertIsNotNone(head, run.stdout)
                for row in run.stdout[head.end():].split(b"\n")[:-1]:
                    self.assertRegex(row, ROW)
                self.assertTrue(run.stdout.endswith(b"\n"))

    def test_unreachable_display_is_one_line_on_stderr_and_status_one(self):
        free = free_display()
        cases = (
            (f":{free}", f"windows-list: cannot open display \":{free}\": {NO_SERVER}\n".encode()),
            (None, f"windows-list: {NOTHING_SET}\n".encode()),
        )
        for display, message in cases:
            with self.subTest(display=display):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                run = run_windows_list(env=env)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, message)

    def test_unwritable_output_ends_with_status_one_and_says_nothing(self):
        with outputs.unwritable_outputs() as targets:
            for name, target in targets:
                with self.subTest(output=name):
                    run = run_windows_list(stdout=target)
                    self.assertEqual(run.returncode, 1)  # not killed by SIGPIPE
                    self.assertEqual(run.stderr, b"")


def xauthority_entry(cookie):
    """One entry of an authority file, for every address and display."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    return struct.pack(">H", 0xFFFF) + field(b"") + field(b"") + \
        field(b"MIT-MAGIC-COOKIE-1") + field(cookie)


class ConnectFailures(unittest.TestCase):
    """Every way the desktop cannot be reached is one line of ours on standard
    error that says what to do; nothing of a library's reaches it."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        (self.scratch / "cookie").write_bytes(xauthority_entry(os.urandom(16)))
        (self.scratch / "other-cookie").write_bytes(xauthority_entry(os.urandom(16)))
        # An X server that lets in only holders of its cookie, as a desktop's does.
        # -noreset: without it the server resets when its last client leaves, and
        # a client that connects meanwhile is accepted, then closed with the reset
        # before it is answered: windows-list saw a closed connection and said
        # "no X server answers there" where the server's refusal was expected.
        # Each case's run is the only client, so every run that was let in starts
        # a reset; the next run lands in it when the server is not scheduled in
        # between (a loaded machine, desktop cases running beside this one).
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-auth", str(self.scratch / "cookie"),
             "-nolisten", "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
        with os.fdopen(read_end) as reply:
            self.display = ":" + reply.readline().strip()  # written once it accepts clients
        self.assertNotEqual(self.display, ":", "Xvfb did not start")
        self.mark_server()

    MARK = "WINDOWS_LIST_TEST_SERVER"

    def xprop(self, *args):
        env = {"PATH": os.environ["PATH"], "DISPLAY": self.display,
               "XAUTHORITY": str(self.scratch / "cookie")}
        return subprocess.run(["xprop", "-root", *args], env=env, capture_output=True, text=True,
                              timeout=30)

    def mark_server(self):
        """A property of this test's own on the server's root window: it is gone
        after a reset, and another server on the display never had it."""
        self.token = self.scratch.name
        marked = self.xprop("-f", self.MARK, "8s", "-set", self.MARK, self.token)
        self.assertEqual(marked.returncode, 0, marked.stderr)
        self.assert_still_the_servers_own()

    def assert_still_the_servers_own(self):
        """That the display is still the server setUp started, as it started it."""
        read = self.xprop(self.MARK)
        self.assertEqual(read.stdout, f'{self.MARK}(STRING) = "{self.token}"\n',
                         f"{self.display} is no longer the server this test started, or it "
                         f"reset: {read.stderr}")

    def run_program(self, program, **env):
        base = {name: value for name, value in os.environ.items()
                if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        environment = dict(base, XAUTHORITY=str(self.scratch / "cookie"))
        environment.update({name: value for name, value in env.items() if value is not None})
        for name in (name for name, value in env.items() if value is None):
            environment.pop(name, None)
        return subprocess.run([program], env=environment, capture_output=True, text=True,
                              timeout=30)

    def test_each_is_one_line_that_says_what_to_do(self):
        refused = ("the X server refused the connection ({}); run windows-list as the user of "
                   "that desktop session, with XAUTHORITY naming the session's authority file")
        inside = "run windows-list inside the desktop session"
        free = free_display()
        display = self.display
        cases = (
            ({"DISPLAY": display}, None),  # the cookie: let in
            ({"DISPLAY": display, "XAUTHORITY": str(self.scratch / "none")},
             f'cannot open display "{display}": ' + refused.format(
                 "Authorization required, but no authorization protocol specified")),
            ({"DISPLAY": display, "XAUTHORITY": str(self.scratch / "other-cookie")},
             f'cannot open display "{display}": ' + refused.format(
                 "Invalid MIT-MAGIC-COOKIE-1 key")),
            ({"DISPLAY": f":{free}"}, f'cannot open display ":{free}": {NO_SERVER}'),
            ({"DISPLAY": f"{display}.3"},
             f'cannot open display "{display}.3": the X server has no such screen; {inside}'),
            ({"DISPLAY": "desktop"},
             f'cannot open display "desktop": not an X display name (such as ":0"); {inside}'),
            ({}, NOTHING_SET),
            ({"DISPLAY": ""}, NOTHING_SET),
        )
        for env, line in cases:
            with self.subTest(**env):
                run = self.run_program(WINDOWS_LIST, **env)
                self.assert_still_the_servers_own()
                if line is None:
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    continue
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertEqual(run.stderr.splitlines(), [f"windows-list: {line}"])
                self.assertTrue(run.stderr.endswith("\n"))

    def test_the_companion_says_it_is_not_needed_or_where_to_start_it(self):
        cases = (
            ({"DISPLAY": self.display},
             "not needed in an X11 session (DISPLAY is set, WAYLAND_DISPLAY is not): "
             "windows-list asks the X server for the idle time itself"),
            ({}, "no Wayland display: WAYLAND_DISPLAY is not set; start windows-list-idled "
                 "inside the desktop session (KDE Plasma, GNOME Shell, COSMIC, sway, Hyprland, "
                 "niri, river, labwc, Wayfire)"),
        )
        for env, line in cases:
            with self.subTest(**env):
                run = self.run_program(os.environ["WINDOWS_LIST_IDLED"], **env)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertEqual(run.stderr.splitlines(), [f"windows-list-idled: {line}"])


if __name__ == "__main__":
    unittest.main()
