"""The programs the GNOME end-to-end tests run inside the desktop: windows-list
itself, native and X11 windows, input the shell takes for the user's.

Environment (set by CTest): STATE_DIR (the gnome_desktop.py fixture state),
WINDOWS_LIST, NATIVE_WINDOWS and WINDOW_MAKER (the builds).
"""

import contextlib
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import gnome_desktop  # noqa: E402

STATE_DIR = os.environ["STATE_DIR"]
WINDOWS_LIST = os.environ["WINDOWS_LIST"]
NATIVE_WINDOWS = os.environ.get("NATIVE_WINDOWS", "")
WINDOW_MAKER = os.environ.get("WINDOW_MAKER", "")

HEAD = re.compile(rb"\AQuorbelin Drovenik\nIdle time: (0|[1-9][0-9]*)\nFront;Title;\n")
ROW = re.compile(rb"[X ];[^\r\n]+\Z")
NO_EXTENSION = (
    b"windows-list: the window list needs windows-list's GNOME Shell extension: install it with"
    b" windows-list, log out and back in, then run"
    b" \"gnome-extensions enable windows-list@quorbelin-drovenik\"\n")


def env():
    return gnome_desktop.client_env(STATE_DIR)


def run_windows_list(run_env=None, stdout=subprocess.PIPE):
    return subprocess.run([WINDOWS_LIST], env=run_env or env(), stdout=stdout,
                          stderr=subprocess.PIPE, timeout=30)


class LineProcess:
    """A test helper that takes one command a line and answers with lines."""

    def __init__(self, *command, run_env=None):
        self.process = subprocess.Popen(command, env=run_env or env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def expect(self, answer):
        line = self.process.stdout.readline().rstrip("\n")  # the helpers bound their waits
        if line != answer:
            raise RuntimeError(f"{self.process.args[0]}: {line!r} instead of {answer!r}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        try:
            self.process.communicate("quit\n" if self.process.poll() is None else None,
                                     timeout=30)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


class RemoteInput(LineProcess):
    """Input the shell takes for the user's, through Mutter's remote desktop service."""

    def __init__(self):
        super().__init__("gjs", str(HERE / "remote_input.js"))

    def do(self, what):
        self.send(what)
        self.expect("done")


class NativeWindows(LineProcess):
    def __init__(self):
        super().__init__(NATIVE_WINDOWS)

    def open(self, name, title, how=""):
        self.send(f"open {name} {title.encode().hex()} {how}")
        self.expect(f"opened {name}")

    def close(self, name):
        self.send(f"close {name}")
        self.expect(f"closed {name}")

    def raise_(self, name, remote_input):
        """Raises and focuses a window: the shell honours that only right after
        a key press reached this client."""
        self.send(f"raise {name}")
        self.expect(f"armed {name}")
        remote_input.do("key")
        self.expect(f"raised {name}")


@contextlib.contextmanager
def x11_window():
    """One X11 window through Xwayland, titled "window 0"."""
    maker = subprocess.Popen([WINDOW_MAKER, "many", "1"], env=env(), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
    try:
        if maker.stdout.readline().strip() != b"ready":
            raise RuntimeError("window-maker did not get ready")
        yield
    finally:
        maker.communicate(b"quit\n", timeout=30)
