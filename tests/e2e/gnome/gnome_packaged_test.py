"""End-to-end, in a Debian root of the tests: windows-list's Debian package
built as if released before the root's GNOME Shell (its 45 variant names
GNOME Shell 45 to the one before), installed with dpkg, whose scripts check
the newer shell and name it; the shell then loads the extension (the report
cases run on it too, gnome.packaged.*). And the .rpm of the same build,
installed with rpm beside it in the same root.

Environment: see gnome_clients.py (STATE_DIR: the gnome_packaged fixture's);
RPM, the .rpm.
"""

import json
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import desktops  # noqa: E402
import gnome_desktop  # noqa: E402
from gnome_clients import HEAD, STATE_DIR, env, run_windows_list  # noqa: E402

UUID = gnome_desktop.UUID
LINK = Path("/usr/share/gnome-shell/extensions", UUID)
SHIPPED = Path("/usr/share/windows-list/gnome-shell-extension/45", UUID)
GENERATED = Path("/var/lib/windows-list/gnome-shell-extension", UUID)
ACTIVE = 1.0  # ExtensionState: ENABLED, ACTIVE from GNOME Shell 45 on


def output_of(*command):
    run = subprocess.run(command, capture_output=True, text=True, timeout=300,
                         stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        raise AssertionError(f"{command} ended with status {run.returncode}: {run.stderr}")
    return run.stdout


def shell_version():
    return output_of("gnome-shell", "--version").split()[-1]


def named(folder):
    return json.loads((folder / "metadata.json").read_text())["shell-version"]


def extension_state(run_env):
    said = gnome_desktop.gdbus_call(run_env, "org.gnome.Shell", "/org/gnome/Shell",
                                    "org.gnome.Shell.Extensions.GetExtensionInfo", UUID)
    found = re.search(r"'state': <([0-9.]+)>", said)
    return float(found.group(1)) if found else None


class GnomePackaged(unittest.TestCase):
    def assert_named_by_the_check(self):
        """The link leads to the folder the check made, which names this shell
        too; the package's own files are as shipped."""
        version = shell_version()
        major = version.split(".")[0]
        shipped = named(SHIPPED)
        # The release is older than this shell: its newest named one is before it.
        self.assertLess(int(shipped[-1]), int(major), shipped)
        self.assertEqual(LINK.resolve(), GENERATED.resolve())
        self.assertFalse(os.readlink(LINK).startswith("/"))
        self.assertEqual(named(GENERATED), shipped + [major])
        self.assertEqual((GENERATED / "extension.js").read_bytes(),
                         (SHIPPED / "extension.js").read_bytes())
        self.assertEqual((GENERATED / "shell-check.txt").read_text(),
                         f"GNOME Shell {version} has every call windows-list's GNOME Shell"
                         " extension makes (checked by name); the extension names GNOME Shell"
                         f" {major} too\n")
        self.assertEqual(output_of("dpkg", "--verify", "windows-list"), "")

    def assert_loaded(self):
        run_env = env()
        desktops.wait_until(lambda: extension_state(run_env) == ACTIVE, 30,
                            "GNOME Shell to enable the extension")
        run = run_windows_list(run_env)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertRegex(run.stdout, HEAD)

    def test_the_check_names_this_gnome_shell_and_names_it_again_when_it_is_upgraded(self):
        said = (Path(STATE_DIR) / "dpkg.txt").read_text()
        self.assertIn(f"windows-list: GNOME Shell {shell_version()} has every call", said)
        self.assert_named_by_the_check()
        self.assert_loaded()
        # GNOME Shell upgraded: the package's trigger on /usr/bin/gnome-shell
        # runs its script again, which checks the shell anew.
        output_of("dpkg-trigger", "--no-await", "--by-package=gnome-shell", "/usr/bin/gnome-shell")
        said = output_of("dpkg", "--triggers-only", "windows-list")
        self.assertIn(f"windows-list: GNOME Shell {shell_version()} has every call", said)
        self.assert_named_by_the_check()
        # And the shell, started again as at the next login, loads it.
        gnome_desktop.stop_shell(STATE_DIR)
        gnome_desktop.start_shell(STATE_DIR)
        self.assert_loaded()


class RpmPackaged(unittest.TestCase):
    """The .rpm of the same build, in the same root once the .deb has gone:
    rpm runs its scriptlets there, against the root's GNOME Shell."""

    def test_the_check_names_this_gnome_shell_rpm_verifies_it_and_erase_leaves_nothing(self):
        major = shell_version().split(".")[0]
        # Its plugin that runs scriptlets in a mount namespace of their own cannot
        # make one inside the root's chroot.
        output_of("rpm", "-i", "--nodeps", "--noplugins", os.environ["RPM"])
        try:
            self.assertEqual(LINK.resolve(), GENERATED.resolve())
            self.assertEqual(named(GENERATED), named(SHIPPED) + [major])
            # Its files as shipped (--nodeps: no rpm in the root gives /bin/sh).
            self.assertEqual(output_of("rpm", "-V", "--nodeps", "windows-list"), "")
        finally:
            output_of("rpm", "-e", "--noplugins", "windows-list")
        left = [str(path) for top in ("/usr", "/etc", "/var") for path in Path(top).rglob("*")
                if "windows-list" in path.name and not path.is_relative_to("/var/lib/dpkg")]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
