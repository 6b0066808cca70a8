"""virtual_machine.py where no guest can boot, and what it hands a guest of
this machine's environment; no guest is booted here.
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import virtual_machine  # noqa: E402

SCRIPT = Path(virtual_machine.__file__).resolve()


class WithoutQemu(unittest.TestCase):
    def test_every_command_is_a_skip_that_says_why(self):
        with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryDirectory() as empty:
            state, image = Path(scratch) / "machine", Path(scratch) / "image"
            commands = {"make": ["make", str(image), "trixie", "python3"],
                        "start": ["start", str(state), str(image), scratch],
                        "run": ["run", str(state), "--", "true"],
                        "stop": ["stop", str(state)]}
            for name, arguments in commands.items():
                with self.subTest(name):
                    run = subprocess.run([sys.executable, str(SCRIPT), *arguments],
                                         env={"PATH": empty}, capture_output=True, text=True,
                                         timeout=60)
                    self.assertEqual(run.returncode, virtual_machine.SKIP, run.stderr)
                    self.assertEqual(run.stderr, "skipped: qemu-system-x86_64 is not installed"
                                                 " (package qemu-system-x86; scripts/install-deps.sh"
                                                 " test)\n")
            self.assertFalse(image.exists())  # nothing made for a guest that cannot boot


class Environment(unittest.TestCase):
    def test_the_guest_gets_the_cases_variables_and_none_of_this_session(self):
        env = {"STATE_DIR": "/b/state", "PYTHONPATH": "/s/tests/e2e", "WINDOWS_LIST": "/b/w",
               "PATH": "/usr/bin", "HOME": "/root", "XDG_RUNTIME_DIR": "/run/user/0",
               "WAYLAND_DISPLAY": "wayland-0", "DISPLAY": ":0", "DBUS_SESSION_BUS_ADDRESS": "x",
               "LD_PRELOAD": "x.so", "LANG": "C", "LC_ALL": "C", "TMPDIR": "/tmp"}
        self.assertEqual(virtual_machine.forwarded_env(env),
                         {"STATE_DIR": "/b/state", "PYTHONPATH": "/s/tests/e2e",
                          "WINDOWS_LIST": "/b/w"})


if __name__ == "__main__":
    unittest.main()
