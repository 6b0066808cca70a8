"""Known windows on a wlroots fixture (sway, labwc, Wayfire): native toplevels from
wayland-windows and, optionally, one X11 window through Xwayland.

The X11 window is mapped first and the native ones after it, one by one, so
the order in which the compositor mapped them all is known. Entering waits
until the compositor shows every window that should be shown; leaving closes
them and waits until it shows none, so that the next test starts on an empty
desktop. sway and Wayfire tell what they show over their IPC; labwc has
none, so there windows-list's own report (WINDOWS_LIST) says how many
windows are shown.
"""

import functools
import json
import os
import subprocess
from pathlib import Path

import desktops
import wlroots_desktops as wlroots
from helper_process import HelperProcess
from wayland_client.wayland_windows import WaylandWindows


X_WINDOW_ATTEMPTS = 3
X_WINDOW_WAIT_S = 15


def shown_titles(arguments):
    """The titles shown for wayland-windows' arguments: every mapped toplevel's."""
    titles, rest = [], list(arguments)
    while rest:
        argument = rest.pop(0)
        if argument == b"--never-mapped":
            rest.pop(0)
        elif argument == b"--many":
            titles += [b"window %d" % n for n in range(int(rest.pop(0)))]
        else:
            titles.append(b"" if argument == b"--untitled" else argument)
    return titles


@functools.lru_cache(maxsize=None)
def _windows_list(state_dir):
    return wlroots.install_for_user(state_dir, os.environ["WINDOWS_LIST"])


def _report(state_dir):
    return subprocess.run(wlroots.as_user([_windows_list(state_dir)]),
                          env=wlroots.wayland_env(state_dir), capture_output=True, timeout=30)


def _report_rows(state_dir):
    run = _report(state_dir)
    return len(run.stdout.splitlines()) - 3 if run.returncode == 0 else None


def what_is_shown(state_dir):
    """For a failure's message: what the compositor shows now."""
    seen = wlroots.shown_titles(state_dir)
    if seen is not None:
        return seen
    run = _report(state_dir)
    return f"status {run.returncode}, {run.stdout!r}, {run.stderr!r}"


def shows(state_dir, titles):
    """Whether the compositor shows just the windows titled `titles` (b"": untitled)."""
    seen = wlroots.shown_titles(state_dir)
    if seen is not None:
        return sorted(seen) == sorted(titles)
    return _report_rows(state_dir) == len([title for title in titles if title])


def wait_until_no_windows(state_dir):
    desktops.wait_until(lambda: shows(state_dir, []), 60, "the compositor to close every window")


class WlrootsWindows:
    def __init__(self, state_dir, wayland_windows, arguments, window_maker=None, x_title=None):
        self.state_dir = state_dir
        self.helpers = []
        try:
            shown = []
            if x_title is not None:
                shown.append(x_title.encode())
                self._show_x_window(window_maker, x_title, shown)
            self.helpers.append(WaylandWindows(wlroots.as_user([wayland_windows, *arguments]),
                                               wlroots.wayland_env(state_dir)))
            self._wait_until_shown(shown + shown_titles(arguments))
        except BaseException:
            self.close()
            raise

    def _show_x_window(self, window_maker, title, titles):
        """Now and then the first window of a freshly started Xwayland is never
        shown: wlroots 0.20 (sway 1.12) never takes its map request on, in
        about half the fixtures here, and labwc 0.8 (wlroots 0.18) did so once.
        The compositor shows a window made again."""
        for attempt in range(1, X_WINDOW_ATTEMPTS + 1):
            helper = HelperProcess(wlroots.as_user([window_maker, "titled", title]),
                                   wlroots.xwayland_env(self.state_dir))
            try:
                desktops.wait_until(lambda: shows(self.state_dir, titles), X_WINDOW_WAIT_S,
                                    f"the compositor to show {titles}")
            except TimeoutError as error:
                helper.close()
                if attempt == X_WINDOW_ATTEMPTS:
                    raise TimeoutError(f"{error}, {attempt} times; it shows "
                                       f"{what_is_shown(self.state_dir)}") from None
                continue
            except BaseException:
                helper.close()
                raise
            self.helpers.append(helper)
            return

    def _wait_until_shown(self, titles):
        try:
            desktops.wait_until(lambda: shows(self.state_dir, titles), 60,
                                f"the compositor to show {titles}")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; it shows {what_is_shown(self.state_dir)}") from None

    def close(self):
        for helper in reversed(self.helpers):
            helper.close()
        wait_until_no_windows(self.state_dir)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


INVALID_TITLE = b"Bad \xff byte"


def learned(state_dir, question, probe):
    """What the fixture's desktop answered to `question`: probed once, then
    remembered beside the fixture. Desktops of different wlroots releases
    differ, and the tests learn how from the desktop itself."""
    path = Path(state_dir) / "learned.json"
    answers = json.loads(path.read_text()) if path.exists() else {}
    if question not in answers:
        answers[question] = probe()
        path.write_text(json.dumps(answers))
    return answers[question]


def refuses_invalid_titles(state_dir, wayland_windows):
    """Whether the compositor disconnects a client whose title is not valid
    UTF-8 (wlroots 0.18 and later do)."""
    def probe():
        run = subprocess.run(wlroots.as_user([wayland_windows, INVALID_TITLE]), input=b"quit\n",
                             env=wlroots.wayland_env(state_dir), capture_output=True, timeout=60)
        wait_until_no_windows(state_dir)
        return not run.stdout.startswith(b"ready")

    return learned(state_dir, "refuses invalid titles", probe)


def untitled_row(state_dir, wayland_windows, windows_list):
    """The row of a window that never set a title: None where it has none (sway,
    labwc), else the title the compositor gives it (Wayfire: "nil")."""
    def probe():
        with WlrootsWindows(state_dir, wayland_windows, [b"--untitled"]):
            run = subprocess.run(wlroots.as_user([windows_list]),
                                 env=wlroots.wayland_env(state_dir), capture_output=True,
                                 timeout=30, check=True)
        rows = [row[2:].decode() for row in run.stdout.splitlines()[3:]]
        if len(rows) > 1:
            raise RuntimeError(f"the untitled probe saw {rows}")
        return rows[0] if rows else None

    return learned(state_dir, "untitled row", probe)


def announces_oldest_first(state_dir, wayland_windows, windows_list):
    """Whether windows-list, which keeps the compositor's order, gets the
    windows oldest mapped first (wlroots 0.20) rather than newest first."""
    def probe():
        with WlrootsWindows(state_dir, wayland_windows, [b"Older", b"Newer"]):
            run = subprocess.run(wlroots.as_user([windows_list]),
                                 env=wlroots.wayland_env(state_dir), capture_output=True,
                                 timeout=30, check=True)
        titles = [row[2:] for row in run.stdout.splitlines()[3:]]
        if sorted(titles) != [b"Newer", b"Older"]:
            raise RuntimeError(f"the order probe saw {titles}")
        return titles == [b"Older", b"Newer"]

    return learned(state_dir, "announces oldest first", probe)
