"""End-to-end: windows-list-idled on KWin (ext_idle_notifier_v1), with
input from kwin-fake-input, which the fixture authorises; the cases every
desktop with an idle protocol shares (idle_companion.py).

Environment (set by CTest): STATE_DIR (the kwin_desktop.py fixture, started
with --fake-input), WINDOWS_LIST and WINDOWS_LIST_IDLED (the builds).
"""

import os
import subprocess
import unittest
from pathlib import Path

from idle_companion import CompanionCases
from kwin_desktop import fake_input_argv, session_env

STATE_DIR = os.environ["STATE_DIR"]


class CompanionOnKWin(CompanionCases, unittest.TestCase):
    windows_list = os.environ["WINDOWS_LIST"]
    windows_list_idled = os.environ["WINDOWS_LIST_IDLED"]

    def as_user(self, argv):
        return list(argv)

    def env(self):
        return session_env(STATE_DIR)

    def runtime_dir(self):
        return self.env()["XDG_RUNTIME_DIR"]

    def give_input(self):
        subprocess.run(fake_input_argv(STATE_DIR), env=self.env(), check=True, timeout=30)

    def desktop_pid(self):
        return int((Path(STATE_DIR) / "kwin.pid").read_text())


if __name__ == "__main__":
    unittest.main()
