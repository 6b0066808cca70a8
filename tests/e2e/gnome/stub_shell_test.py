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
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import gnome_desktop  # noqa: E402
from gnome_clients import (ENABLE, EXTENSIONS_OFF, NOT_ENABLED, NOT_INSTALLED,  # noqa: E402
                           env, installed_after_start, problem_line, run_windows_list)
from helper_process import HelperProcess  # noqa: E402

EXTENSION_BUILD = Path(os.environ["EXTENSION_BUILD"])
BUILD_DIR = os.environ["BUILD_DIR"]
VARIANTS = ("43", "45")  # for GNOME Shell 40-44, and for 45 and later

STUB_REPORT = (b"Quorbelin Drovenik\n"
               b"Idle time: 0\n"  # no idle monitor on this bus
               b"Front;Title;\n"
               b"X;Top\n"
               b" ;Minimised\n"
               b" ;Bottom\n")


EXTENSION = "windows-list's GNOME Shell extension"
UNEXPLAINED = ("the window list needs windows-list's GNOME Shell extension: install it with"
               f" windows-list, log out and back in, then run {ENABLE}")
# What an out-of-date extension's line advises where no check of the shell ran.
CHECKS_ANEW = ("installing windows-list again checks this GNOME Shell for every call the"
               " extension makes and names it if all are there, or \"gsettings set"
               " org.gnome.shell disable-extension-version-validation true\" lets GNOME Shell"
               " load it anyway")


@contextlib.contextmanager
def stub_shell(*args, data_dirs=None, stderr=None):
    """The stand-in shell on a bus of its own; yields it and the program's
    environment, whose extension folders are those under `data_dirs` when given.
    Its standard error (its journal) goes to `stderr` when given."""
    bus_env = env()
    if data_dirs is not None:
        bus_env.update(XDG_DATA_HOME=str(data_dirs / "home"),
                       XDG_DATA_DIRS=str(data_dirs / "system"))
    bus, bus_env["DBUS_SESSION_BUS_ADDRESS"] = gnome_desktop.start_bus(bus_env)
    try:
        with HelperProcess(["gjs", "-m", str(HERE / "stub_shell.js"), *args], bus_env,
                           stderr=stderr) as shell:
            yield shell, bus_env
    finally:
        bus.terminate()
        bus.wait(timeout=30)


def running_major():
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True,
                             check=True).stdout
    return version.split()[-1].split(".")[0]


def info(**fields):
    return ["--info", json.dumps(fields)]


def shell_handlers(shell):
    """The signal handlers connected to the stand-in's desktop and session mode."""
    shell.send("handlers")
    return int(shell.process.stdout.readline())


class StubShell(unittest.TestCase):
    def test_install_links_the_variant_for_this_gnome_shell_and_keeps_both(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--component",
                            "gnome-shell-extension"], check=True, stdout=subprocess.DEVNULL,
                           timeout=120)
            share = Path(prefix) / "share"
            variants = share / "windows-list" / "gnome-shell-extension"
            # Both variants, and the table of the calls they make.
            self.assertEqual(sorted(path.name for path in variants.iterdir()),
                             [*VARIANTS, "calls.json"])
            extensions = share / "gnome-shell" / "extensions"
            self.assertEqual([path.name for path in extensions.iterdir()], [gnome_desktop.UUID])
            link = extensions / gnome_desktop.UUID
            variant = "45" if int(running_major()) >= 45 else "43"
            self.assertTrue(link.is_symlink())
            self.assertEqual(link.resolve(), (variants / variant / gnome_desktop.UUID).resolve())
            metadata = json.loads((link / "metadata.json").read_text())
        self.assertEqual(metadata["uuid"], gnome_desktop.UUID)
        self.assertIn(running_major(), metadata["shell-version"])

    def test_each_variant_serves_the_window_list_until_disabled(self):
        for variant in VARIANTS:
            folder = EXTENSION_BUILD / f"gnome-{variant}" / gnome_desktop.UUID
            with self.subTest(variant=variant), stub_shell("extension", str(folder)) as (
                    shell, bus_env):
                for step, expected in ((None, (0, STUB_REPORT, b"")),
                                       ("disable", (1, b"", problem_line(NOT_ENABLED))),
                                       ("enable", (0, STUB_REPORT, b""))):
                    if step:
                        shell.send(step)
                        shell.expect("done")
                    run = run_windows_list(bus_env)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), expected, step)

    def test_the_legacy_variant_serves_gnome_shell_40_to_44_and_while_the_screen_is_locked(self):
        # GNOME Shell 40 and 41 read no session-modes: they disable the
        # extension while the screen is locked and enable it again after, and
        # their Mutter lists windows only through the shell's window actors.
        served, not_enabled = (0, STUB_REPORT, b""), (1, b"", problem_line(NOT_ENABLED))
        # (command, what the program gets then before GNOME Shell 42, from 42 on)
        steps = (
            (None, served, served),
            ("lock", served, served),
            ("unlock", served, served),
            ("lock", served, served),
            # Switched off while locked: GNOME Shell 40 and 41 tell the
            # extension nothing, it learns of it when the screen is unlocked.
            ("disable", served, not_enabled),
            ("unlock", not_enabled, not_enabled),
            ("enable", served, served),
        )
        folder = EXTENSION_BUILD / "gnome-43" / gnome_desktop.UUID
        for version in ("40.0", "41.9", "42.9", "44.5"):
            with self.subTest(version=version), stub_shell(
                    "extension", str(folder), "--shell-version", version) as (shell, bus_env):
                for step, before_42, from_42 in steps:
                    if step:
                        shell.ask(step, "done")
                    run = run_windows_list(bus_env)
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     before_42 if int(version.split(".")[0]) < 42 else from_42,
                                     step)
                # Switched off once unlocked: nothing of the extension is left connected.
                shell.ask("disable", "done")
                self.assertEqual(shell_handlers(shell), 0)

    def test_a_call_that_throws_stops_the_list_once_and_leaves_nothing_connected(self):
        # (what throws from now on, what makes the extension call it: a signal
        # handler at once, the list's look at a change from the main loop, and
        # enable() itself)
        cases = (
            (("break new get_id", "focus new"), "get_id"),
            (("break new get_title", "retitle new Renamed"), "get_title"),
            (("break display list_all_windows", "disable", "enable"), "list_all_windows"),
        )
        # What GNOME Shell 48 and later keep of the error, and 47 and older.
        texts = {"48.1": "Error: {}() is not what this shell offers",
                 "43.9": "{}() is not what this shell offers"}
        afterwards = ("open other Other", "retitle new Again", "raise new", "focus new",
                      "minimise other", "close other", "disable", "enable")
        for (variant, version), (steps, method) in (
                (variant_version, case) for variant_version in (("45", "48.1"), ("43", "43.9"))
                for case in cases):
            folder = EXTENSION_BUILD / f"gnome-{variant}" / gnome_desktop.UUID
            with self.subTest(variant=variant, method=method), \
                    tempfile.TemporaryFile("w+") as journal, stub_shell(
                        "extension", str(folder), "--shell-version", version,
                        stderr=journal) as (shell, bus_env):
                shell.ask("open new New", "done")
                self.assertEqual(run_windows_list(bus_env).returncode, 0)
                for step in steps:
                    shell.ask(step, "done")
                stopped = problem_line("GNOME Shell stopped windows-list's GNOME Shell"
                                       " extension after an error: "
                                       + texts[version].format(method))
                run = run_windows_list(bus_env)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", stopped))
                # Whatever the shell does next, nothing of the extension runs.
                for step in afterwards:
                    shell.ask(step, "done")
                self.assertEqual(shell_handlers(shell), 0)
                run = run_windows_list(bus_env)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", stopped))
                shell.close()
                journal.seek(0)
                said = journal.read()
                # Once, by the shell, as it logs an extension's error: no
                # other message of GJS, no second entry.
                self.assertEqual(said.count("JS ERROR"), 1, said)
                self.assertIn(f"JS ERROR: Extension {gnome_desktop.UUID}: ", said)
                self.assertEqual(said.count("Gjs-"), 1, said)

    def test_what_gnome_shell_knows_of_the_extension_is_one_line_and_status_one(self):
        with tempfile.TemporaryDirectory() as temporary:
            data_dirs = Path(temporary)
            installed = data_dirs / "home" / "gnome-shell" / "extensions" / gnome_desktop.UUID
            old = data_dirs / "old"  # an extension for GNOME Shell 45 and 46 only
            old.mkdir()
            (old / "metadata.json").write_text(
                '{"uuid": "x", "shell-version": [ "45",\n"46" ], "name": "[\\"x\\"]"}')
            # The same, as windows-list's check of a newer shell leaves it.
            lacking, unchecked = data_dirs / "lacking", data_dirs / "unchecked"
            for folder, found in ((lacking, "".join(f"lacks: {what}\n" for what in (
                    "Meta.Window.get_title()", "Meta.Window:minimized", "Meta.Display::restacked",
                    "Gio.DBus.session", "extensionManager of resource:///org/gnome/shell/ui/main.js"
            ))), (unchecked, "not checked: gjs is not installed\n")):
                folder.mkdir()
                shutil.copy(old / "metadata.json", folder)
                (folder / "shell-check.txt").write_text(f"GNOME Shell 52.0 ...\n{found}")
            legacy = EXTENSION_BUILD / "gnome-43" / gnome_desktop.UUID
            long_error = "\u20ac" * 100  # 300 bytes: cut to 198, never inside a character
            cases = (
                # (stand-in's arguments, extension folder on disk, what the program says)
                (["nothing"], False, NOT_INSTALLED),
                (["nothing"], True, installed_after_start(installed)),
                (["nothing", *info(state=99)], False, NOT_INSTALLED),  # uninstalled meanwhile
                (["nothing", *info(state=2)], False, NOT_ENABLED),
                (["nothing", *info(state=6)], False, NOT_ENABLED),  # never enabled since login
                (["nothing", *info(state=6), "--extensions-off"], False, EXTENSIONS_OFF),
                (["nothing", *info(state=4, path=str(old)), "--shell-version", "51.0"], False,
                 f"GNOME Shell 51.0 refuses {EXTENSION} as out of date: it names GNOME Shell 45,"
                 f" 46; {CHECKS_ANEW}"),
                # What windows-list's check of this newer shell found.
                (["nothing", *info(state=4, path=str(lacking)), "--shell-version", "52.0"], False,
                 f"GNOME Shell 52.0 refuses {EXTENSION} as out of date: it names GNOME Shell 45,"
                 " 46, and GNOME Shell 52.0 lacks what it calls: Meta.Window.get_title(),"
                 " Meta.Window:minimized, Meta.Display::restacked and 2 more; a windows-list"
                 " made for this GNOME Shell is needed"),
                (["nothing", *info(state=4, path=str(unchecked)), "--shell-version", "52.0"],
                 False, f"GNOME Shell 52.0 refuses {EXTENSION} as out of date: it names GNOME"
                 " Shell 45, 46; windows-list could not check this GNOME Shell for the calls its"
                 " extension makes: gjs is not installed; once that is mended, installing"
                 " windows-list again checks it anew"),
                # Older than every version named: no build of it serves this shell.
                (["nothing", *info(state=4, path=str(legacy)), "--shell-version", "3.38.4"],
                 False, f"GNOME Shell 3.38.4 is older than {EXTENSION} supports: it names"
                 " GNOME Shell 40, 41, 42, 43, 44"),
                (["nothing", *info(state=4, path=str(data_dirs / "gone"))], False,
                 f"GNOME Shell 43.9 refuses {EXTENSION} as out of date: it names other versions;"
                 f" {CHECKS_ANEW}"),
                (["nothing", *info(state=4, path=str(old)), "--shell-version", "46.2"], False,
                 f"{EXTENSION} was replaced after GNOME Shell started, and GNOME Shell 46.2"
                 " refused the one before as out of date: log out and back in"),
                (["nothing", *info(state=3, error="TypeError: a is null\n  enable@extension.js:3")],
                 False, f"GNOME Shell stopped {EXTENSION} after an error: TypeError: a is null"),
                (["nothing", *info(state=3, error=long_error + "\tend")], False,
                 f"GNOME Shell stopped {EXTENSION} after an error: {long_error[:66]}..."),
                (["nothing", *info(state=3, error="")], False,
                 f"GNOME Shell stopped {EXTENSION} after an error:"
                 " GNOME Shell gives no error text"),
                (["nothing", *info(state=5)], False,
                 f"GNOME Shell is still installing {EXTENSION}: try again in a moment"),
                (["nothing", *info(state=8)], False,
                 f"GNOME Shell is still enabling {EXTENSION}: try again in a moment"),
                (["nothing", *info(state=7)], False,
                 f"GNOME Shell is disabling {EXTENSION}: run {ENABLE} to keep it"),
                (["nothing", *info(state=42)], False,
                 f"{UNEXPLAINED} (GNOME Shell gives its state as 42)"),
                (["nothing", "--info", "none"], False, UNEXPLAINED),  # the shell cannot say
                (["other-form", *info(state=1)], False,  # another version of the extension
                 f"{EXTENSION} is enabled but does not serve this windows-list's window list:"
                 " install the extension that came with this windows-list, log out and back in"),
                (["silent", *info(state=1)], False,
                 "GNOME Shell did not answer for its window list within 2 s"),
            )
            for args, on_disk, message in cases:
                if on_disk:
                    installed.mkdir(parents=True)
                with self.subTest(args=args, on_disk=on_disk), stub_shell(
                        *args, data_dirs=data_dirs) as (_, bus_env):
                    run = run_windows_list(bus_env)
                    self.assertEqual((run.returncode, run.stdout, run.stderr.decode()),
                                     (1, b"", problem_line(message).decode()))
                if on_disk:
                    installed.rmdir()


if __name__ == "__main__":
    unittest.main()
