"""Known windows on the sway fixture: native toplevels from toplevel-maker and,
optionally, one X11 window through Xwayland.

The X11 window is mapped first and the native ones after it, one by one, so
the order in which sway mapped them all is known. Entering waits until sway
shows every window that should be shown; leaving closes them and waits until
sway shows none, so that the next test starts on an empty desktop.
"""

import subprocess

import desktops
import wlroots_desktops as wlroots


class Helper:
    """A window-making program run as the desktop's user; ready once it says so."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(wlroots.as_user(argv), env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        line = self.process.stdout.readline()  # blocks until its windows are there
        if line.strip() != b"ready":
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"{argv[0]} did not get ready: {line!r}")

    def quit(self):
        self.process.communicate(b"quit\n", timeout=30)


def shown_titles(arguments):
    """The titles sway shows for toplevel-maker's arguments: every mapped toplevel's."""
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


def wait_until_no_windows(state_dir):
    desktops.wait_until(lambda: not wlroots.sway_titles(state_dir), 60, "sway to close every window")


class SwayWindows:
    def __init__(self, state_dir, toplevel_maker, arguments, xwayland_window=None, x_title=None):
        self.state_dir = state_dir
        self.helpers = []
        try:
            shown = []
            if x_title is not None:
                self.helpers.append(Helper([xwayland_window, x_title],
                                           wlroots.xwayland_env(state_dir)))
                shown.append(x_title.encode())
                self._wait_until_shown(shown)
            self.helpers.append(Helper([toplevel_maker, *arguments],
                                       wlroots.wayland_env(state_dir)))
            self._wait_until_shown(shown + shown_titles(arguments))
        except BaseException:
            self.close()
            raise

    def _wait_until_shown(self, titles):
        def shown():
            return sorted(wlroots.sway_titles(self.state_dir)) == sorted(titles)

        desktops.wait_until(shown, 60, f"sway to show {titles}")

    def close(self):
        for helper in reversed(self.helpers):
            helper.quit()
        wait_until_no_windows(self.state_dir)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
