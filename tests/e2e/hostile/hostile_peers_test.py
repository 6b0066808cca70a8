"""End-to-end: peers that misbehave cannot make a run hang, abort or balloon.
Against a scripted Wayland compositor (hostile_compositor.py) that floods,
stops reading or never answers, a real X server that is stopped (SIGSTOP, as
under a debugger) before or during a run, and a scripted X server
(stalling_x_server.py) that stops half-way through its greeting or a reply,
every run ends within the program's 2 s deadline and a small margin, under
128 MB, with either the whole report or one line on standard error and
status 1.

Environment (set by CTest): WINDOWS_LIST (the build), WINDOW_MAKER, and
STATE_DIR for the X server these tests start and stop themselves.
"""

import os
import re
import resource
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import desktops
from helper_process import HelperProcess
from hostile_compositor import (FIRST_HANDLE, MANAGER_INTERFACE, HostileCompositor,
                                callback_done, global_event, message, string, toplevel, uint)
from stalling_x_server import SENT_BEFORE_STOPPING, StallingXServer

WINDOWS_LIST = os.environ["WINDOWS_LIST"]
DEADLINE_S = 2.0
MARGIN_S = 1.0  # process start, and a loaded machine
MEMORY_LIMIT_KB = 128 * 1024
HEAD = b"Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n"
# The id the program gives the window list's manager: its first object after
# the registry and the registry's round trip.
MANAGER = 4
ONE_LINE = re.compile(rb"\Awindows-list: [^\n]+\n\Z")


class Run:
    def __init__(self, status, out, err, seconds, max_rss_kb):
        self.status, self.out, self.err = status, out, err
        self.seconds, self.max_rss_kb = seconds, max_rss_kb


def run_windows_list(env, address_space_kb=None, argv=None):
    """Runs the program (or `argv`, which runs it), with its time and its peak
    memory (ru_maxrss)."""
    def limit():
        if address_space_kb:
            size = address_space_kb * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process = subprocess.Popen(argv or [WINDOWS_LIST], env=env, stdout=out, stderr=err,
                                   preexec_fn=limit)
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > 30:
                process.kill()  # a hang: the assertions below say so
            time.sleep(0.005)
        seconds = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Run(process.returncode, out.read(), err.read(), seconds, usage.ru_maxrss)


def offer_manager(client, sync, callback):
    """The registry's round trip: a compositor with the window list."""
    client.send(global_event(1, MANAGER_INTERFACE, 3) + callback_done(callback))


def windows(count, title=b"Window"):
    return [(FIRST_HANDLE + i, title + b" %d" % i) for i in range(count)]


def listing(manager, entries):
    return b"".join(toplevel(manager, handle, title) for handle, title in entries)


class HostileWayland(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.TemporaryDirectory()
        self.env = {"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": self.runtime.name}

    def tearDown(self):
        self.runtime.cleanup()

    def run_against(self, scenario, address_space_kb=None):
        with HostileCompositor(self.runtime.name, scenario) as compositor:
            self.env["WAYLAND_DISPLAY"] = compositor.path
            return run_windows_list(self.env, address_space_kb)

    def assert_bounded(self, run):
        self.assertLess(run.seconds, DEADLINE_S + MARGIN_S)
        self.assertLess(run.max_rss_kb, MEMORY_LIMIT_KB)

    def assert_one_line(self, run, saying):
        self.assert_bounded(run)
        self.assertEqual(run.out, b"")
        self.assertRegex(run.err, ONE_LINE)
        self.assertIn(saying.encode(), run.err)
        self.assertEqual(run.status, 1)

    def list_then_stop_reading(self, toplevels):
        """A compositor that sends the whole list at once, then reads no more."""
        def scenario(client, sync, callback):
            if sync == 0:
                return offer_manager(client, sync, callback)
            self.assertEqual(client.manager, MANAGER)
            client.send(toplevels + callback_done(callback))
            client.stop_reading()
        return scenario

    def test_a_long_list_is_reported_whole_even_when_the_compositor_then_stops_reading(self):
        # Letting go of 60,000 handles is more than the socket holds.
        entries = windows(60000)
        run = self.run_against(self.list_then_stop_reading(listing(MANAGER, entries)))
        self.assert_bounded(run)
        self.assertEqual(run.err, b"")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.out, HEAD + b"".join(b" ;" + t + b"\n" for _, t in entries))

    def test_more_windows_than_a_desktop_has_is_one_line(self):
        # 100,000 windows, and a compositor that then stops reading; and one
        # that announces toplevels without end.
        # Made beforehand: the program's deadline runs while the compositor works.
        hundred_thousand = self.list_then_stop_reading(listing(MANAGER, windows(100000)))

        def without_end(client, sync, callback):
            if sync == 0:
                return offer_manager(client, sync, callback)
            handle = FIRST_HANDLE
            while True:
                client.send(b"".join(toplevel(client.manager, handle + i, b"Flood")
                                     for i in range(1000)))
                handle += 1000

        ceiling = "announced more than 65536 windows"
        with self.subTest("100,000 windows"):
            self.assert_one_line(self.run_against(hundred_thousand), ceiling)
        with self.subTest("toplevels without end"):
            # Which comes first, the ceiling or the deadline, depends on how
            # fast this machine lets the compositor flood: either ends the run.
            run = self.run_against(without_end)
            self.assert_one_line(run, "")
            self.assertTrue(ceiling.encode() in run.err or b"within 2 s" in run.err, run.err)

    def test_floods_without_an_end_meet_the_deadline_in_bounded_memory(self):
        long_text = b"x" * 65000  # about the longest a Wayland message carries

        def long_titles(client, sync, callback):
            if sync == 0:
                return offer_manager(client, sync, callback)
            client.send(message(client.manager, 0, uint(FIRST_HANDLE)))
            client.flood(b"".join(message(FIRST_HANDLE, 0, string(long_text))
                                  for _ in range(16)))

        def long_titled_toplevels(client, sync, callback):
            if sync == 0:
                return offer_manager(client, sync, callback)
            handle = FIRST_HANDLE
            while True:
                client.send(b"".join(toplevel(client.manager, handle + i, long_text)
                                     for i in range(16)))
                handle += 16

        def long_global_names(client, sync, callback):
            client.flood(b"".join(global_event(n, long_text, 1) for n in range(16)))

        def never_answers(client, sync, callback):
            pass

        cases = [("long titles", long_titles, "did not list its windows"),
                 # the deadline or the ceiling on windows, whichever comes first
                 ("toplevels with long titles", long_titled_toplevels, "the Wayland display"),
                 ("long global names", long_global_names, "did not answer within 2 s"),
                 ("never answers", never_answers, "did not answer within 2 s")]
        for name, scenario, saying in cases:
            # And under an address-space limit, where memory that grew with the
            # flood would run out: still one line, never an abort.
            for address_space_kb in (None, 192 * 1024):
                with self.subTest(name, address_space_kb=address_space_kb):
                    self.assert_one_line(self.run_against(scenario, address_space_kb), saying)

    def test_a_stopped_session_bus_is_one_line_within_the_deadline(self):
        # A compositor without the window list sends the program to the bus.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        self.addCleanup(os.kill, bus.pid, signal.SIGCONT)  # resumed before it is ended
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        os.kill(bus.pid, signal.SIGSTOP)

        def no_window_list(client, sync, callback):
            client.send(global_event(1, b"wl_seat", 7) + callback_done(callback))

        self.assert_one_line(self.run_against(no_window_list),
                             "the session bus did not answer within 2 s")

    def test_a_bus_that_takes_no_more_connections_is_one_line_within_the_deadline(self):
        # A stopped bus whose queue of waiting connections is full: a blocking
        # connect would wait for good.
        path = os.path.join(self.runtime.name, "full-bus")
        bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(bus.close)
        bus.bind(path)
        bus.listen(0)
        waiting = []
        while True:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(client.close)
            client.setblocking(False)
            try:
                client.connect(path)
            except BlockingIOError:
                break
            waiting.append(client)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path.replace("-", "%2d")

        def no_window_list(client, sync, callback):
            client.send(global_event(1, b"wl_seat", 7) + callback_done(callback))

        self.assert_one_line(self.run_against(no_window_list),
                             "the session bus did not answer within 2 s")

    def test_a_handle_announced_again_is_one_window_with_its_latest_title_and_state(self):
        def scenario(client, sync, callback):
            if sync == 0:
                return offer_manager(client, sync, callback)
            client.send(toplevel(client.manager, FIRST_HANDLE, b"Old title")
                        + toplevel(client.manager, FIRST_HANDLE + 1, b"Other")
                        + toplevel(client.manager, FIRST_HANDLE, b"New title", [2])
                        + callback_done(callback))

        run = self.run_against(scenario)
        self.assert_bounded(run)
        self.assertEqual((run.status, run.err), (0, b""))
        self.assertEqual(run.out, HEAD + b"X;New title\n ;Other\n")


class XServerOfItsOwn(unittest.TestCase):
    def setUp(self):
        self.state = Path(os.environ["STATE_DIR"])
        desktops.start_x(self.state)
        self.addCleanup(desktops.stop_x, self.state)
        self.server = int((self.state / "xvfb.pid").read_text())
        # Resumed before it is stopped for good, whatever the test did.
        self.addCleanup(os.kill, self.server, signal.SIGCONT)
        self.env = desktops.x_env(self.state)


class StoppedXServer(XServerOfItsOwn):
    """Stopped as a debugger or a stuck driver would."""

    def assert_no_answer(self, run):
        self.assertLess(run.seconds, DEADLINE_S + MARGIN_S)
        self.assertLess(run.max_rss_kb, MEMORY_LIMIT_KB)
        display = self.env["DISPLAY"]
        self.assertEqual(run.err, f'windows-list: the X display "{display}" did not answer'
                                  f' within 2 s\n'.encode())
        self.assertEqual((run.out, run.status), (b"", 1))

    def test_a_server_stopped_before_the_run_is_one_line_within_the_deadline(self):
        os.kill(self.server, signal.SIGSTOP)
        self.assert_no_answer(run_windows_list(self.env))
        os.kill(self.server, signal.SIGCONT)
        run = run_windows_list(self.env)  # and it answers again once resumed
        self.assertEqual((run.status, run.err), (0, b""))

    def test_a_server_stopped_during_the_run_is_one_line_within_the_deadline(self):
        WINDOWS = 2000  # on a bare Xvfb, making them takes seconds; more take minutes
        # Many windows make a run long enough to be caught half-way: the
        # server is stopped a moment after the program has its socket, while
        # it connects or while it reads the windows. A run that was through
        # by then has the whole report.
        answers = []
        with HelperProcess([os.environ["WINDOW_MAKER"], "many", str(WINDOWS)], self.env):
            for delay in (0, 0.005, 0.02, 0.05):
                with self.subTest(delay=delay):
                    run = self.run_stopping_the_server(delay)
                    os.kill(self.server, signal.SIGCONT)
                    if run.status == 0:
                        self.assertLess(run.seconds, DEADLINE_S + MARGIN_S)
                        self.assertTrue(run.out.startswith(b"Quorbelin Drovenik\n"))
                        self.assertEqual(run.out.count(b"\n"), 3 + WINDOWS)
                    else:
                        self.assert_no_answer(run)
                    answers.append(run.status)
        self.assertIn(1, answers, "no run was caught by the stopped server")

    def run_stopping_the_server(self, delay):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.monotonic()
            process = subprocess.Popen([WINDOWS_LIST], env=self.env, stdout=out, stderr=err)
            fds = Path(f"/proc/{process.pid}/fd")
            stopped = False
            while True:
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                if pid:
                    break
                if not stopped and any(_is_socket(fd) for fd in _entries(fds)):
                    time.sleep(delay)
                    os.kill(self.server, signal.SIGSTOP)
                    stopped = True
                if time.monotonic() - start > 30:
                    process.kill()
            seconds = time.monotonic() - start
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return Run(process.returncode, out.read(), err.read(), seconds, usage.ru_maxrss)


class StallingX11(unittest.TestCase):
    """xcb waits without a time limit for the rest of what it has begun to
    read; a server that stops there still meets the program's deadline."""

    def test_a_server_that_stops_half_way_is_one_line_within_the_deadline(self):
        for scenario in SENT_BEFORE_STOPPING:
            with self.subTest(scenario), StallingXServer(scenario) as server:
                run = run_windows_list({"PATH": os.environ["PATH"], "DISPLAY": server.display})
                self.assertLess(run.seconds, DEADLINE_S + MARGIN_S)
                self.assertEqual((run.out, run.status), (b"", 1))
                self.assertEqual(run.err, f'windows-list: the X display "{server.display}" did not'
                                          f' answer within 2 s\n'.encode())


@unittest.skipUnless(os.geteuid() == 0, "needs root: port 53 and a private /etc/resolv.conf")
class SilentNameServer(unittest.TestCase):
    """The C library's DNS lookup of a display's host waits 5 s for each
    server, twice, and carries on when a signal interrupts it."""

    def test_a_host_whose_name_server_never_answers_is_one_line_within_the_deadline(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.77", 53))  # reads nothing, answers nothing
        with tempfile.TemporaryDirectory() as folder:
            resolv = Path(folder) / "resolv.conf"
            resolv.write_text("nameserver 127.0.0.77\nnameserver 127.0.0.77\n"
                              "nameserver 127.0.0.77\n")
            env = {"PATH": os.environ["PATH"], "DISPLAY": "x-server.invalid:0"}
            run = run_windows_list(env, argv=[
                "unshare", "--mount", "sh", "-c",
                f'mount --bind "{resolv}" /etc/resolv.conf && exec "{WINDOWS_LIST}"'])
        self.assertLess(run.seconds, DEADLINE_S + MARGIN_S)
        self.assertEqual((run.out, run.status), (b"", 1))
        self.assertRegex(run.err, ONE_LINE)


class X11RunInLittleMemory(XServerOfItsOwn):
    """The X11 conversation's time limit needs no thread: in an address space
    too small for a thread's stack, the run still gives the whole report."""

    def test_a_run_with_no_room_for_a_thread_gives_the_whole_report(self):
        with HelperProcess([os.environ["WINDOW_MAKER"], "many", "5"], self.env):
            run = run_windows_list(self.env, address_space_kb=8 * 1024)
        self.assertEqual((run.status, run.err), (0, b""))
        self.assertRegex(run.out, rb"\AQuorbelin Drovenik\nIdle time: \d+\nFront;Title;\n"
                                  rb"( ;window \d\n){5}\Z")


def _entries(folder):
    try:
        return list(folder.iterdir())
    except OSError:
        return []


def _is_socket(fd):
    try:
        return os.readlink(fd).startswith("socket:")
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
