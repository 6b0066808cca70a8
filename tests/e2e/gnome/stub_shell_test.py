"""The extension's variants, and extensions that answer wrongly, against the
real windows-list: a stand-in shell (stub_shell.js) owns org.gnome.Shell on a
private session bus, while the GNOME fixture's Wayland display tells the
program it is on a Wayland desktop without the wlroots window list.

Environment: see gnome_clients.py; also EXTENSION_BUILD (the folder of the
built variants) and BUILD_DIR (for cmake --install).
"""

import contextlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import gnome_desktop  # noqa: E402
from gnome_clients import NO_EXTENSION, env, run_windows_list  # noqa: E402
from helper_process import HelperProcess  # noqa: E402

EXTENSION_BUILD = Path(os.environ["EXTENSION_BUILD"])
BUILD_DIR = os.environ["BUILD_DIR"]
VARIANTS = ("43", "45")  # for GNOME Shell 43-44, and for 45 and later

STUB_REPORT = (b"Quorbelin Drovenik\n"
               b"Idle time: 0\n"  # no idle monitor on this bus
               b"Front;Title;\n"
               b"X;Top\n"
               b" ;Minimised\n"
               b" ;Bottom\n")


@contextlib.contextmanager
def stub_shell(*args):
    """The stand-in shell on a bus of its own; yields it and the program's environment."""
    bus_env = env()
    bus, bus_env["DBUS_SESSION_BUS_ADDRESS"] = gnome_desktop.start_bus(bus_env)
    try:
        with HelperProcess(["gjs", "-m", str(HERE / "stub_shell.js"), *args], bus_env) as shell:
            yield shell, bus_env
    finally:
        bus.terminate()
        bus.wait(timeout=30)


class StubShell(unittest.TestCase):
    def test_install_puts_the_variant_for_this_gnome_shell_in_one_folder(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--component",
                            "gnome-shell-extension"], check=True, stdout=subprocess.DEVNULL,
                           timeout=120)
            extensions = Path(prefix) / "share" / "gnome-shell" / "extensions"
            self.assertEqual([path.name for path in extensions.iterdir()], [gnome_desktop.UUID])
            metadata = json.loads((extensions / gnome_desktop.UUID / "metadata.json").read_text())
        self.assertEqual(metadata["uuid"], gnome_desktop.UUID)
        running = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True,
                                 check=True).stdout.split()[-1].split(".")[0]
        self.assertIn(running, metadata["shell-version"])

    def test_each_variant_serves_the_window_list_until_disabled(self):
        for variant in VARIANTS:
            folder = EXTENSION_BUILD / f"gnome-{variant}" / gnome_desktop.UUID
            with self.subTest(variant=variant), stub_shell("extension", str(folder)) as (
                    shell, bus_env):
                for step, expected in ((None, (0, STUB_REPORT, b"")),
                                       ("disable", (1, b"", NO_EXTENSION)),
                                       ("enable", (0, STUB_REPORT, b""))):
                    if step:
                        shell.send(step)
                        shell.expect("done")
                    run = run_windows_list(bus_env)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), expected, step)

    def test_an_extension_that_answers_wrongly_is_one_line_and_status_one(self):
        cases = (
            ("nothing", NO_EXTENSION),  # not installed, not enabled, or failed to load
            ("other-form", NO_EXTENSION),  # another version of the extension
            ("silent", b"windows-list: GNOME Shell did not answer for its window list"
                       b" within 2 s\n"),
        )
        for mode, message in cases:
            with self.subTest(mode=mode), stub_shell(mode) as (_, bus_env):
                run = run_windows_list(bus_env)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", message))


if __name__ == "__main__":
    unittest.main()
