"""End-to-end: windows-list when KWin's scripting does not give the window list,
played by kwin_stand_in.py on a session bus of the test's own, beside the
Wayland display of the KWin fixture (which offers no wlroots window list).

Environment (set by CTest): STATE_DIR (the kwin_desktop.py fixture),
WINDOWS_LIST and GI_PYTHON (the Python that has python3-gi).
"""

import os
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

import desktops
from kwin_desktop import session_env

HERE = Path(__file__).resolve().parent

STATE_DIR = os.environ["STATE_DIR"]

# behaviour: (the line on standard error, the calls the stand-in gets)
CASES = {
    "silent": ("KWin did not load the script that lists its windows within 2 s",
               ["load windows-list", "unload windows-list"]),
    "no-answer": ("KWin's script gave no window list within 2 s",
                  ["load windows-list", "run True", "unload windows-list"]),
    "problem": ("KWin's script could not list the windows: "
                "TypeError: workspace.x is undefined at line 3",
                ["load windows-list", "run True", "unload windows-list"]),
    "busy": ("another windows-list run kept KWin busy for 2 s", []),
    # Any program on the bus can call windows-list: only KWin is believed.
    "impostor": ("KWin's script gave no window list within 2 s",
                 ["load windows-list", "run True", "forged list refused", "unload windows-list"]),
}


class KWinFailure(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        read_end, write_end = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                                f"--address=unix:path={self.folder.name}/bus",
                                f"--print-address={write_end}"], pass_fds=[write_end],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        os.close(write_end)
        self.addCleanup(bus.wait, timeout=30)
        self.addCleanup(bus.terminate)
        with os.fdopen(read_end) as reply:
            address = reply.readline().strip()
        self.env = dict(session_env(STATE_DIR), DBUS_SESSION_BUS_ADDRESS=address)

    def run_against(self, behaviour, last_call):
        """windows-list's run, and the calls the stand-in got up to `last_call`."""
        log = Path(self.folder.name) / f"{behaviour}.log"
        log.touch()
        stand_in = subprocess.Popen([os.environ["GI_PYTHON"], str(HERE / "kwin_stand_in.py"),
                                     behaviour, str(log)], env=self.env, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
        try:
            self.assertEqual(stand_in.stdout.readline(), b"ready\n")
            run = subprocess.run([os.environ["WINDOWS_LIST"]], env=self.env,
                                 capture_output=True, timeout=30)
            # Its last call may still be on its way to the stand-in.
            try:
                if last_call is not None:
                    desktops.wait_until(lambda: log.read_text().splitlines()[-1:] == [last_call],
                                        10, repr(last_call))
            except TimeoutError:
                pass  # the comparison of the calls tells what came instead
        finally:
            stand_in.communicate(b"quit\n", timeout=30)
        return run, log.read_text().splitlines()

    def test_a_kwin_that_does_not_list_its_windows_is_one_line_and_status_one(self):
        runtime = Path(self.env["XDG_RUNTIME_DIR"])
        files_before = set(runtime.glob("windows-list-kwin-*"))
        for behaviour, (problem, calls) in CASES.items():
            with self.subTest(behaviour=behaviour):
                run, got = self.run_against(behaviour, calls[-1] if calls else None)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, f"windows-list: {problem}\n".encode())
                self.assertEqual(run.returncode, 1)
                # Unloaded whatever happened; the file gone before that.
                self.assertEqual(got, calls)
                self.assertEqual(set(runtime.glob("windows-list-kwin-*")), files_before)

    def test_a_script_name_kwin_keeps_taken_is_given_up_after_a_while(self):
        run, calls = self.run_against("taken", "unload windows-list")
        self.assertEqual(run.stderr,
                         b"windows-list: KWin keeps an earlier script of windows-list loaded\n")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(set(calls), {"load windows-list", "unload windows-list"})
        self.assertEqual(calls[-1], "unload windows-list")

    def test_a_compositor_that_takes_no_client_on_is_one_line_and_status_one(self):
        # KWin taking a flood of X11 windows on leaves its Wayland clients waiting
        # to be taken on for minutes; once their queue is full, the next has to
        # give up at once instead of waiting as long.
        display = Path(self.folder.name) / "wayland-stalled"
        with socket.socket(socket.AF_UNIX) as compositor:
            compositor.bind(str(display))
            compositor.listen(0)
            waiting = []
            try:
                while True:
                    client = socket.socket(socket.AF_UNIX)
                    waiting.append(client)
                    client.setblocking(False)
                    client.connect(str(display))
            except BlockingIOError:
                pass
            env = dict(self.env, XDG_RUNTIME_DIR=self.folder.name, WAYLAND_DISPLAY=display.name)
            run = subprocess.run([os.environ["WINDOWS_LIST"]], env=env, capture_output=True,
                                 timeout=30)
            for client in waiting:
                client.close()
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        self.assertEqual(run.stderr,
                         b'windows-list: the Wayland display "wayland-stalled" did not answer\n')


if __name__ == "__main__":
    unittest.main()
