"""The programs the GNOME end-to-end tests run inside the desktop: windows-list
itself, native and X11 windows, input the shell takes for the user's.

Environment (set by CTest): STATE_DIR (the gnome_desktop.py fixture state),
WINDOWS_LIST, WINDOWS_LIST_IDLED, WAYLAND_WINDOWS and WINDOW_MAKER (the builds);
GNOME_WAY "companion" where the cases run beside windows-list-idled, which
then answers each snapshot, else the program asks the shell itself.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import desktops  # noqa: E402
import gnome_desktop  # noqa: E402
from helper_process import HelperProcess  # noqa: E402
from idle_companion import Companion, companion_answer, socket_path  # noqa: E402
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402

STATE_DIR = os.environ["STATE_DIR"]
WINDOWS_LIST = os.environ["WINDOWS_LIST"]
WAYLAND_WINDOWS = os.environ.get("WAYLAND_WINDOWS", "")
WINDOW_MAKER = os.environ.get("WINDOW_MAKER", "")
WINDOWS_LIST_IDLED = os.environ.get("WINDOWS_LIST_IDLED", "")
BESIDE_COMPANION = os.environ.get("GNOME_WAY") == "companion"

HEAD = re.compile(rb"\AQuorbelin Drovenik\nIdle time: (0|[1-9][0-9]*)\nFront;Title;\n")
ROW = re.compile(rb"[X ];[^\r\n]+\Z")
# What the program says when the extension does not serve the window list.
ENABLE = '"gnome-extensions enable windows-list@quorbelin-drovenik"'
NOT_INSTALLED = ("windows-list's GNOME Shell extension is not installed: install it with"
                 f" windows-list, log out and back in, then run {ENABLE}")
NOT_ENABLED = f"windows-list's GNOME Shell extension is installed but not enabled: run {ENABLE}"
EXTENSIONS_OFF = ("windows-list's GNOME Shell extension is installed but GNOME Shell has"
                  " extensions switched off: run \"gsettings set org.gnome.shell"
                  f" disable-user-extensions false\", then {ENABLE}")


def installed_after_start(folder):
    return (f"windows-list's GNOME Shell extension was installed after GNOME Shell started"
            f" ({folder}): log out and back in")


def problem_line(text):
    """The whole of standard error for a run that fails with `text`."""
    return f"windows-list: {text}\n".encode()


def env():
    return gnome_desktop.client_env(STATE_DIR)


def companion(run_env=None):
    """windows-list-idled, following the shell from the session bus."""
    run_env = run_env or env()
    return Companion([WINDOWS_LIST_IDLED], run_env,
                     socket_path(run_env["XDG_RUNTIME_DIR"], run_env["WAYLAND_DISPLAY"]))


def assert_companion_keeps_the_list(test):
    """The companion answers with the window list: the report comes from it."""
    desktops.wait_until(lambda: b"\nwindows\n" in companion_answer(env()), 10,
                        "the companion to follow the extension's list")


def start_companion(test):
    """Starts test.companion for the case, which must keep the list, and still
    run at the end and end cleanly."""
    test.companion = companion()

    def ends_cleanly():
        test.assertTrue(test.companion.running(), "the companion ended during the case")
        test.assertEqual(test.companion.stop(), (0, b"", b""))
    test.addCleanup(ends_cleanly)
    assert_companion_keeps_the_list(test)


def beside_companion_if_asked(test):
    """The case beside the companion where GNOME_WAY asks for it."""
    if BESIDE_COMPANION:
        start_companion(test)


def run_windows_list(run_env=None, stdout=subprocess.PIPE):
    return subprocess.run([WINDOWS_LIST], env=run_env or env(), stdout=stdout,
                          stderr=subprocess.PIPE, timeout=30)


class RemoteInput(HelperProcess):
    """Input the shell takes for the user's, through Mutter's remote desktop service."""

    def __init__(self):
        super().__init__(["gjs", str(HERE / "remote_input.js")], env())

    def do(self, what):
        self.ask(what, "done")

    def press_key(self):
        self.do("key")


def wayland_windows():
    return WaylandWindows([WAYLAND_WINDOWS], env())


def x11_window():
    """One X11 window through Xwayland, titled "window 0"."""
    return HelperProcess([WINDOW_MAKER, "many", "1"], env())
