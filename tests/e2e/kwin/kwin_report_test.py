"""End-to-end: windows-list on KDE Plasma's KWin (Wayland, headless), with
native Wayland windows and X11 windows through Xwayland.

Environment (set by CTest): STATE_DIR (the kwin_desktop.py fixture),
WINDOWS_LIST, WAYLAND_WINDOWS, WINDOW_MAKER (the builds) and GI_PYTHON (the
Python that has python3-gi, for kwin_client.py). KWIN_GRANT says which way
the program reads KWin's windows:
  script     the build tree's program, which KWin does not grant its
             window-management protocol: it loads a KWin script
  granted    the copy that the fixture's .desktop file grants that protocol:
             it reads the windows from it
  companion  the build tree's program again, with the fixture's granted copy
             of windows-list-idled running through each case: it asks only
             the companion, which holds KWin's window list
The cases expect the same reports of all three, but for the idle time, which
only the companion knows: it is a number of seconds there, 0 elsewhere.
"""

import collections
import json
import os
import threading
import random
import re
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import desktops
import outputs
from helper_process import HelperProcess
from kwin_desktop import granted_argv, granted_companion, session_env, x11_env
from wayland_client.wayland_windows import WaylandWindows

HERE = Path(__file__).resolve().parent

STATE_DIR = os.environ["STATE_DIR"]
WINDOWS_LIST = os.environ["WINDOWS_LIST"]
GI_PYTHON = os.environ["GI_PYTHON"]
GRANT = os.environ.get("KWIN_GRANT", "script")
GRANTED = GRANT == "granted"
COMPANION = GRANT == "companion"

HEAD = b"Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n"
IDLE_LINE = re.compile(rb"\A(Quorbelin Drovenik\nIdle time: )(?:0|[1-9][0-9]*)\n")
SCRIPT_NAME = "windows-list"  # the name the program loads its script under
TEST_SCRIPT_NAME = "windows-list-test"  # kwin_client.py's


def report(rows, front):
    return HEAD + "".join(("X;" if title == front else " ;") + title + "\n"
                          for title in rows).encode()


def windows_list_argv():
    return granted_argv(STATE_DIR) if GRANTED else [WINDOWS_LIST]


def comparable(stdout):
    """The report, with the idle time the companion measured read as 0: these
    cases are about the windows (the idle time has cases of its own)."""
    return IDLE_LINE.sub(rb"\g<1>0\n", stdout, count=1) if COMPANION else stdout


def run_windows_list(**kwargs):
    run = subprocess.run(windows_list_argv(), env=kwargs.pop("env", session_env(STATE_DIR)),
                         stdout=kwargs.pop("stdout", subprocess.PIPE), stderr=subprocess.PIPE,
                         timeout=30, **kwargs)
    if run.stdout is not None:
        run.stdout = comparable(run.stdout)
    return run


def kwin_client(*args):
    done = subprocess.run([GI_PYTHON, str(HERE / "kwin_client.py"), *args],
                          env=session_env(STATE_DIR), capture_output=True, text=True, timeout=60,
                          check=True)
    return done.stdout


def kwin_windows():
    """Every window KWin manages, top-most first, as KWin itself sees it."""
    return json.loads(kwin_client("list"))


def kwin_run_on(caption, statement, nth=0):
    """Runs `statement` on `window`, the nth window (oldest first) KWin calls `caption`."""
    kwin_client("run", "var window = allWindows().filter(function (w) {"
                f" return w.caption === {json.dumps(caption)}; }})[{nth}]; {statement};")


def second_twin():
    """(caption, n) of the second window titled "Twin": KWin 5 calls it "Twin <2>",
    KWin 6 leaves its caption as it is."""
    captions = [window["caption"] for window in kwin_windows()]
    return ("Twin <2>", 0) if "Twin <2>" in captions else ("Twin", 1)


def activate(caption, nth=0):
    kwin_run_on(caption, "makeActive(window)", nth)
    # An X11 window becomes active once Xwayland has moved the focus.
    desktops.wait_until(lambda: any(w["caption"] == caption and w["active"]
                                    for w in kwin_windows()), 30, f"{caption!r} to be active")


def minimise(caption):
    kwin_run_on(caption, "window.minimized = true")
    desktops.wait_until(lambda: any(w["caption"] == caption and w["minimized"]
                                    for w in kwin_windows()), 30, f"{caption!r} to be minimised")


def script_loaded(name=SCRIPT_NAME):
    answer = subprocess.run(
        ["gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting",
         "-m", "org.kde.kwin.Scripting.isScriptLoaded", name],
        env=session_env(STATE_DIR), capture_output=True, text=True, timeout=30, check=True)
    return answer.stdout.strip() == "(true,)"


def left_script_files():
    return set(Path(session_env(STATE_DIR)["XDG_RUNTIME_DIR"]).glob("windows-list-kwin-*"))


class ScriptLoads:
    """The names that scripts are loaded under on the session bus, as
    dbus-monitor sees loadScript calls to KWin, while it is open."""

    def __init__(self):
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.kde.kwin.Scripting',member='loadScript'"],
            env=session_env(STATE_DIR), stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.monitor.stdout:
            self.lines.append(line.rstrip("\n"))

    def names(self):
        """loadScript(path, name): each call's second argument, in order."""
        names, arguments = [], None
        for line in list(self.lines):
            if line.startswith("method call ") and "member=loadScript" in line:
                arguments = []
            elif arguments is not None and line.lstrip().startswith('string "'):
                arguments.append(line.lstrip()[len('string "'):-1])
                if len(arguments) == 2:
                    names.append(arguments[1])
                    arguments = None
        return names

    def seen_through(self):
        """Returns once the monitor has seen a script of the tests' own loaded:
        whatever was loaded before it has been seen too."""
        before = self.names().count(TEST_SCRIPT_NAME)
        kwin_windows()
        desktops.wait_until(lambda: self.names().count(TEST_SCRIPT_NAME) > before,
                            30, "dbus-monitor to see a script loaded")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.monitor.terminate()
        self.monitor.wait(timeout=30)
        self.reader.join(timeout=30)
        self.monitor.stdout.close()


class Desktop:
    """Native toplevels made in the given order, X11 windows after them; gone on exit."""

    def __init__(self, native=(), x11_titles=(), x11_kinds=False):
        self.helpers = []
        self.native, self.x11_titles, self.x11_kinds = native, x11_titles, x11_kinds

    def __enter__(self):
        try:
            if self.native:
                self.helpers.append(WaylandWindows([os.environ["WAYLAND_WINDOWS"], *self.native],
                                                   session_env(STATE_DIR)))
            for title in self.x11_titles:
                self.helpers.append(HelperProcess([os.environ["WINDOW_MAKER"], "titled", title],
                                                  x11_env(STATE_DIR)))
                # Xwayland has taken the map request; KWin manages the window a moment later.
                desktops.wait_until(lambda: any(w["caption"] == title for w in kwin_windows()),
                                    30, f"KWin to manage {title!r}")
            if self.x11_kinds:
                self.helpers.append(HelperProcess([GI_PYTHON, str(HERE / "kwin_client.py"),
                                                   "x11-windows"], x11_env(STATE_DIR)))
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        for helper in self.helpers:
            helper.close()
        # The next test starts from an empty desktop.
        desktops.wait_until(lambda: not kwin_windows(), 30, "KWin to let the windows go")


# Mapped in this order; KWin's captions are what the report shows.
NATIVE = [
    "Notes",
    "Price: 5 \u20ac",
    "\u20ac" * 100,  # 300 bytes
    b"Bad \xff byte",
    "line\nfeed",
    "a;b",
    "Twin",
    "Twin",  # KWin 5 names it "Twin <2>"
    "Folded",
    " ",  # KWin trims it to nothing: no row
    "--untitled",  # no title: no row
    "--never-mapped", "Hidden",  # never shown: KWin does not manage it
]
X11_TITLE = "X11 window"
# Each raised above the ones before it; "Folded" is minimised first, so it stays below them all.
ACTIVATION_ORDER = [
    "Twin", "\u20ac" * 100, X11_TITLE, "a;b", "Bad \ufffd byte", "Twin <2>", "line feed",
    "Price: 5 \u20ac", "Notes",
]
DESKTOP_ROWS = [
    "Notes", "Price: 5 \u20ac", "line feed", "Twin <2>", "Bad \ufffd byte", "a;b", X11_TITLE,
    "\u20ac" * 84,  # cut to 252 bytes: 254 would split a character
    "Twin",
    "Folded",  # minimised windows stay listed
]

CHURN_REPORT = re.compile(re.escape(HEAD) + rb"([X ];(X11 )?churn [0-9]+( renamed)?\n)*")
DEADLINE_LINE = re.compile(rb"windows-list: [^\n]* within 2 s\n")


def native_args(titles):
    return [title if isinstance(title, bytes) else title.encode() for title in titles]


class KWinReport(unittest.TestCase):
    def setUp(self):
        if COMPANION:
            self.companion = granted_companion(STATE_DIR)
            self.addCleanup(self.assert_companion_ends_cleanly)

    def assert_companion_ends_cleanly(self):
        """It served the whole case: it ends on SIGTERM only, quietly."""
        self.assertTrue(self.companion.running())
        self.assertEqual(self.companion.stop(), (0, b"", b""))

    def assert_report(self, run, expected):
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, expected)

    def test_report_is_exact_top_most_first_with_the_active_window_in_front(self):
        with Desktop(native_args(NATIVE), [X11_TITLE]):
            minimise("Folded")
            twin = second_twin()
            for caption in ACTIVATION_ORDER:
                activate(*(twin if caption == "Twin <2>" else (caption,)))
            rows = [twin[0] if row == "Twin <2>" else row for row in DESKTOP_ROWS]
            self.assert_report(run_windows_list(), report(rows, "Notes"))

    def test_front_mark_follows_the_active_window(self):
        with Desktop(native_args(["First", "Second"]), [X11_TITLE]):
            rows = ["First", "Second", X11_TITLE]
            for caption in reversed(rows):
                activate(caption)
            for caption in ("First", X11_TITLE, "Second", "First"):
                with self.subTest(active=caption):
                    activate(caption)
                    rows.remove(caption)
                    rows.insert(0, caption)
                    self.assert_report(run_windows_list(), report(rows, caption))

    def test_a_hundred_and_fifty_windows_come_in_kwins_own_stacking_order(self):
        # Past about a hundred windows KWin 5.27 cannot send its stacking order
        # by uuid in one message; the program asks in a way that holds any number.
        with Desktop([b"--many", b"150"]):
            windows = kwin_windows()  # top-most first
            self.assertEqual(len(windows), 150)
            front = [w["caption"] for w in windows if w["active"] and not w["minimized"]]
            self.assert_report(run_windows_list(),
                               report([w["caption"] for w in windows], front[0] if front else None))

    def test_lists_what_a_task_switcher_shows(self):
        with Desktop(x11_kinds=True):
            run = run_windows_list()
            self.assertEqual(run.returncode, 0)
            self.assertTrue(run.stdout.startswith(HEAD), run.stdout)
            rows = {row[2:] for row in run.stdout[len(HEAD):].decode().splitlines()}
            # Not the desktop, docks, notifications, splash screens, toolbars, menus or tooltips.
            self.assertEqual(rows, {"X11 normal", "X11 dialog", "X11 utility"})

    def test_loads_a_script_only_where_kwin_does_not_grant_its_window_list(self):
        with Desktop(native_args(["Window"])), ScriptLoads() as loads:
            activate("Window")
            loads.seen_through()
            for _ in range(5):
                self.assert_report(run_windows_list(), report(["Window"], "Window"))
            loads.seen_through()
            self.assertEqual(loads.names().count(SCRIPT_NAME), 5 if GRANT == "script" else 0)

    def test_snapshots_while_windows_come_and_go_are_always_well_formed(self):
        # Native and X11 windows. KWin takes each X11 window on in round trips to
        # Xwayland, answering nothing else meanwhile; the X11 churn waits for each
        # window to be mapped, as applications do: unpaced, it keeps KWin busy
        # for minutes.
        # Every run is a full report, or, where KWin itself stalls past the
        # deadline (KWin 6.7 here does, for seconds, whichever way it is
        # asked), one line that says so. Granted, or beside the companion, not
        # one of them falls back to a script.
        x11_churn = [os.environ["WINDOW_MAKER"], "paced-churn"]
        outcomes = collections.Counter()
        with Desktop([b"--churn"]), HelperProcess(x11_churn, x11_env(STATE_DIR)), \
                ScriptLoads() as loads:
            for _ in range(100):
                run = run_windows_list()
                if run.returncode == 0:
                    self.assertEqual(run.stderr, b"")
                    self.assertIsNotNone(CHURN_REPORT.fullmatch(run.stdout), run.stdout)
                    outcomes["full report"] += 1
                else:
                    self.assertEqual((run.returncode, run.stdout), (1, b""), run.stderr)
                    self.assertIsNotNone(DEADLINE_LINE.fullmatch(run.stderr), run.stderr)
                    outcomes["one line at the deadline"] += 1
            print(f"while windows came and went: {dict(outcomes)}")
            self.assertGreater(outcomes["full report"], 0)
            if GRANT != "script":
                loads.seen_through()
                self.assertEqual(loads.names().count(SCRIPT_NAME), 0)
        desktops.wait_until(lambda: not script_loaded(), 10, "KWin to unload the script")

    def test_runs_at_once_each_get_the_whole_list(self):
        with Desktop(native_args(["One", "Two"])):
            activate("One")
            expected = report(["One", "Two"], "One")
            runs = [subprocess.Popen(windows_list_argv(), env=session_env(STATE_DIR),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for _ in range(8)]
            for run in runs:
                out, err = run.communicate(timeout=30)
                self.assertEqual((run.returncode, comparable(out), err), (0, expected, b""))

    def test_runs_killed_midway_leave_nothing_in_kwin(self):
        env = session_env(STATE_DIR)
        with Desktop(native_args(["Survivor"])):
            activate("Survivor")
            expected = report(["Survivor"], "Survivor")
            # Ended by a signal it can catch: its script file goes with it.
            for _ in range(20):
                self.kill_midway(env, signal.SIGTERM)
            self.assertEqual(left_script_files(), set())
            # Ended with no chance to clean up: at most one script and one file stay behind.
            for _ in range(20):
                self.kill_midway(env, signal.SIGKILL)
                self.assertLessEqual(len(left_script_files()), 1)
            if GRANT != "script":
                # Nothing of a granted run outlives it: KWin lets go of its
                # objects with its connection, and it loads no script. The
                # companion serves on, whenever its callers went.
                self.assertFalse(script_loaded())
                self.assert_report(run_windows_list(), expected)
                return
            # What a run killed right after loading its script leaves behind.
            with tempfile.NamedTemporaryFile("w", suffix=".js") as script:
                script.write("var caller = ':1.0';\n")
                script.flush()
                subprocess.run(["gdbus", "call", "--session", "-d", "org.kde.KWin", "-o",
                                "/Scripting", "-m", "org.kde.kwin.Scripting.loadScript",
                                script.name, SCRIPT_NAME], env=env, check=True,
                               stdout=subprocess.DEVNULL, timeout=30)
            self.assertTrue(script_loaded())
            self.assert_report(run_windows_list(), expected)
            self.assertEqual(left_script_files(), set())
            desktops.wait_until(lambda: not script_loaded(), 10, "KWin to unload the script")

    @staticmethod
    def kill_midway(env, which):
        run = subprocess.Popen(windows_list_argv(), env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, 0.012))  # a run takes a few milliseconds
        run.send_signal(which)
        run.wait(timeout=30)

    def test_unwritable_output_ends_with_status_one_and_says_nothing(self):
        with Desktop(native_args(["Window"])):
            closed = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *windows_list_argv()],
                                    env=session_env(STATE_DIR), stderr=subprocess.PIPE,
                                    timeout=30)
            self.assertEqual((closed.returncode, closed.stderr), (1, b""))
            with outputs.unwritable_outputs() as targets:
                for name, target in targets:
                    with self.subTest(output=name):
                        run = run_windows_list(stdout=target)
                        self.assertEqual((run.returncode, run.stderr), (1, b""))
        desktops.wait_until(lambda: not script_loaded(), 10, "KWin to unload the script")


if __name__ == "__main__":
    unittest.main()
