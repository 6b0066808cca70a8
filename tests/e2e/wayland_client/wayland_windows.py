"""Native Wayland windows from wayland-windows (wayland_windows.cpp beside
this file): the windows its arguments ask for, then more by command.
"""

from helper_process import HelperProcess


# The client waits 20 s for a key press; one every 2 s until then.
KEY_PRESSES = 9


class WaylandWindows(HelperProcess):
    """argv: the program (as the desktop's user, where that matters) and its arguments."""

    def open(self, name, title, how=""):
        """A window titled `title` (str or bytes); how: "", "minimised" or "never-mapped"."""
        title = title if isinstance(title, bytes) else title.encode()
        self.ask(f"open {name} {title.hex()} {how}", f"opened {name}")

    def close_window(self, name):
        self.ask(f"close {name}", f"closed {name}")

    def retitle(self, name, title):
        title = title if isinstance(title, bytes) else title.encode()
        self.ask(f"retitle {name} {title.hex()}", f"retitled {name}")

    def minimise(self, name):
        self.ask(f"minimise {name}", f"minimised {name}")

    def raise_(self, name, press_key):
        """Raises and focuses a window. GNOME Shell honours that only right after
        a key press reached this client: press_key() makes one."""
        self.ask(f"raise {name}", f"armed {name}")
        # A key injected through GNOME Shell 48's remote desktop service once
        # never reached the client: press again until one does, within the
        # client's own wait for it.
        for _ in range(KEY_PRESSES):
            press_key()
            if self.answers_within(2):
                break
        self.expect(f"raised {name}")

    def start_churn(self):
        self.send("churn")

    def stop_churn(self):
        """How many windows came and went."""
        self.send("stop")
        answer = self.process.stdout.readline().split()
        if answer[:1] != ["churned"]:
            raise RuntimeError(f"wayland-windows: {answer!r} instead of churned N")
        return int(answer[1])
