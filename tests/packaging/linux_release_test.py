"""The release for every Linux: the statically linked programs of the
tarballs (x86_64, and aarch64 run through qemu), install.sh, and the .rpm.

Environment (set by CTest): PROJECT_VERSION; PACKAGES (the build_twice.py
fixture's folder, with the tarballs unpacked into PACKAGES/unpacked);
X_STATE (a desktops.py X display that listens on TCP too); WINDOWS_LIST and
WINDOW_MAKER (this build's programs); RPMLINTRC (packaging/windows-list.rpmlintrc).
"""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

import desktops
from written_paths import outside, written_paths
from packages_test import (VERSION, PACKAGES, PROGRAMS, EXTENSION_UUID, LINKED_LICENCES, DOCS,
                           WindowMaker, assert_kwin_grant, first, output_of)

ARCHES = ("x86_64", "aarch64")
FILE_SAYS = {"x86_64": "x86-64", "aarch64": "ARM aarch64"}
QEMU = {"x86_64": [], "aarch64": ["qemu-aarch64-static"]}
RPM = f"windows-list-{VERSION}-1.x86_64.rpm"
VARIANTS = {"43": "gnome-shell-extension/43", "45": "gnome-shell-extension/45"}
SELECT = "lib/windows-list/select-gnome-extension"
CHECK = "lib/windows-list/check-gnome-shell"
AUTOSTART = "etc/xdg/autostart/windows-list-idled.desktop"
KWIN_GRANT_FILE = "share/windows-list/kde/windows-list.desktop"
KWIN_GRANT = "share/applications/windows-list.desktop"
COMPANION_GRANT = "share/applications/windows-list-idled.desktop"
GRANT = "lib/windows-list/select-kwin-grant"

# What every Linux package installs under its prefix (besides Debian's lintian overrides).
PREFIX_FILES = {
    *(f"bin/{program}" for program in PROGRAMS),
    *(f"share/man/man1/{program}.1.gz" for program in PROGRAMS),
    SELECT,
    CHECK,
    "lib/windows-list/check-calls.js",
    "share/windows-list/gnome-shell-extension/calls.json",
    GRANT,
    "share/doc/windows-list/README.md",
    "share/doc/windows-list/copyright",
    "share/doc/windows-list/changelog.gz",
    *(f"share/doc/windows-list/docs/{name}" for name in DOCS),
    KWIN_GRANT_FILE,
    COMPANION_GRANT,
} | {f"share/windows-list/{variant}/{EXTENSION_UUID}/{name}"
     for variant in VARIANTS.values() for name in ("extension.js", "metadata.json")}


def tarball_name(arch):
    return f"windows-list-{VERSION}-linux-{arch}"


def unpacked(arch, *parts):
    return Path(PACKAGES, "unpacked", tarball_name(arch), *parts)


def display_number():
    return desktops.display_of(os.environ["X_STATE"]).lstrip(":")


def run_with_display(argv, display, **kwargs):
    env = dict(desktops.x_env(os.environ["X_STATE"]), DISPLAY=display)
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60, **kwargs)


class StaticPrograms(unittest.TestCase):
    def test_are_static_pies_of_their_architecture_needing_no_library(self):
        for arch, name in ((arch, name) for arch in ARCHES for name in PROGRAMS):
            with self.subTest(arch=arch, program=name):
                program = str(unpacked(arch, "bin", name))
                said = output_of("file", "-b", program)
                self.assertIn(FILE_SAYS[arch], said)
                self.assertIn("static-pie linked", said)
                self.assertIn("stripped", said)
                self.assertNotIn("NEEDED", output_of("readelf", "-d", program))
                self.assertNotIn("INTERP", output_of("readelf", "-l", program))

    def test_report_exactly_over_the_unix_socket_and_tcp(self):
        number = display_number()
        with WindowMaker():
            expected = rows(run_with_display([os.environ["WINDOWS_LIST"]], f":{number}"))
            for arch in ARCHES:
                # As ssh's forwarding sets it, and the other spellings of one display.
                for display in (f":{number}", f"unix:{number}", f"localhost:{number}.0",
                                f"127.0.0.1:{number}"):
                    with self.subTest(arch=arch, display=display):
                        program = str(unpacked(arch, "bin", "windows-list"))
                        run = run_with_display([*QEMU[arch], program], display)
                        self.assertEqual((run.returncode, run.stderr), (0, ""))
                        self.assertEqual(rows(run), expected)

    def test_start_in_a_root_that_holds_nothing_else(self):
        """No C library, no /etc/hosts, no name services: the abstract Unix
        socket and TCP to "localhost" both reach the server."""
        number = display_number()
        with WindowMaker():
            expected = rows(run_with_display([os.environ["WINDOWS_LIST"]], f":{number}"))
            for arch in ARCHES:
                with tempfile.TemporaryDirectory() as root:
                    copies = [copy_into(root, unpacked(arch, "bin", "windows-list"))]
                    if QEMU[arch]:  # itself statically linked
                        copies.insert(0, copy_into(root, shutil.which(QEMU[arch][0])))
                    self.assertEqual(sorted(os.listdir(root)), sorted(Path(c).name for c in copies))
                    for display in (f":{number}", f"localhost:{number}"):
                        with self.subTest(arch=arch, display=display):
                            run = run_with_display(["chroot", root, *copies], display)
                            self.assertEqual((run.returncode, run.stderr), (0, ""))
                            self.assertEqual(rows(run), expected)

    def test_unreachable_localhost_display_is_the_usual_one_line(self):
        free = next(n for n in range(4000, 5000) if not Path(f"/tmp/.X11-unix/X{n}").exists())
        program = str(unpacked("x86_64", "bin", "windows-list"))
        run = run_with_display([program], f"localhost:{free}")
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertEqual(run.stderr, f'windows-list: cannot open display "localhost:{free}": '
                         'no X server answers there; run windows-list inside the desktop session\n')


def rows(run):
    """A report without its idle time, which moves between runs."""
    lines = run.stdout.splitlines()
    if len(lines) < 3 or not re.fullmatch(r"Idle time: (0|[1-9][0-9]*)", lines[1]):
        raise AssertionError(f"not a report: {run.stdout!r} {run.stderr!r}")
    return [lines[0], *lines[2:]]


def copy_into(root, program):
    copy = Path(root, Path(program).name)
    shutil.copy(program, copy)
    return f"/{copy.name}"


class Tarballs(unittest.TestCase):
    def test_hold_the_programs_pages_both_extension_variants_readme_and_install_sh(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                top = unpacked(arch)
                files = {p.relative_to(top).as_posix() for p in top.rglob("*") if not p.is_dir()}
                # The README's docs beside it here too, where its links look.
                self.assertEqual(files, PREFIX_FILES | {
                    "install.sh", "README.md", "LICENSE", AUTOSTART,
                    *(f"docs/{name}" for name in DOCS)})
                for program in ("install.sh", SELECT, CHECK, GRANT,
                                *(f"bin/{name}" for name in PROGRAMS)):
                    self.assertTrue(os.access(top / program, os.X_OK), program)

    def test_install_links_the_variant_that_fits_and_uninstall_leaves_nothing(self):
        # GNOME Shell as the installer meets it: which variant each one loads;
        # and a KWin beside it, which KWin 6 and newer alone are granted.
        # (A GNOME Shell newer than the 45 variant names gets the folder made
        # for it in PREFIX/var/lib/windows-list, which goes with the rest.)
        shells = (("GNOME Shell 40.10", "43", None), ("GNOME Shell 42.9", "43", None),
                  ("GNOME Shell 43.9", "43", "kwin 6.3.6"), ("GNOME Shell 44.2", "43", None),
                  ("GNOME Shell 45.0", "45", "kwin 5.27.5"), ("GNOME Shell 50.1", "45", None),
                  ("GNOME Shell 52.0", "newer", None), (None, "45", "kwin 6.0.0"))
        for version, variant, kwin in shells:
            with (self.subTest(gnome_shell=version, kwin=kwin),
                  tempfile.TemporaryDirectory() as scratch):
                prefix = Path(scratch, "prefix")
                (prefix / "bin").mkdir(parents=True)
                (prefix / "bin" / "other-program").write_text("kept\n")
                (prefix / "share" / "man").mkdir(parents=True)  # there before: stays
                before = tree(prefix)
                config = Path(scratch, "config")
                env = dict(installer_env(Path(scratch, "path"), version, kwin),
                           XDG_CONFIG_HOME=str(config))
                for _ in range(2):  # a second install replaces the first
                    run = install(env, "--prefix", str(prefix))
                    self.assertEqual(run.returncode, 0, run.stderr)
                installed = {p.relative_to(prefix).as_posix() for p in prefix.rglob("*")
                             if not p.is_dir() or p.is_symlink()}
                link = f"share/gnome-shell/extensions/{EXTENSION_UUID}"
                # As root the autostart entry goes under a prefix other than /usr/local.
                as_root = {AUTOSTART} if os.geteuid() == 0 else set()
                granted = {KWIN_GRANT} if kwin and kwin != "kwin 5.27.5" else set()
                generated = f"var/lib/windows-list/gnome-shell-extension/{EXTENSION_UUID}"
                newer = ({f"{generated}/{name}" for name in
                          ("extension.js", "metadata.json", "shell-check.txt")}
                         if variant == "newer" else set())
                self.assertEqual(installed, PREFIX_FILES | as_root | granted | newer | {
                    "bin/other-program", "share/windows-list/installed-files", link})
                self.assertEqual((prefix / link).resolve(), (prefix / generated).resolve()
                                 if variant == "newer" else
                                 (prefix / "share/windows-list" / VARIANTS[variant]
                                  / EXTENSION_UUID).resolve())
                # Not a GNOME Shell session, wherever a gnome-shell program is.
                self.assertNotIn("gnome-extensions", run.stdout)
                self.assertEqual(subprocess.run([prefix / "bin/windows-list"], env={},
                                                capture_output=True, text=True).stderr,
                                 "windows-list: no desktop to ask: neither WAYLAND_DISPLAY nor "
                                 "DISPLAY is set; run windows-list inside the desktop session\n")

                # The companion starts with the user's session, from this prefix.
                entry = (prefix / AUTOSTART if as_root
                         else config / "autostart/windows-list-idled.desktop").read_text()
                self.assertIn(f"\nExec={prefix}/bin/windows-list-idled\n", entry)
                # KWin grants its window list to the program in this prefix, where
                # KWin is 6 or newer (KWin 5.27 would hash it at every snapshot).
                assert_kwin_grant(self, prefix / KWIN_GRANT_FILE, f"{prefix}/bin/windows-list")
                # The companion's, for every KWin: it connects once a session.
                assert_kwin_grant(self, prefix / COMPANION_GRANT,
                                  f"{prefix}/bin/windows-list-idled")
                if granted:
                    assert_kwin_grant(self, prefix / KWIN_GRANT, f"{prefix}/bin/windows-list")
                    self.assertIn("KWin 6 or newer found", run.stdout)
                else:
                    self.assertNotIn("KWin 6 or newer found", run.stdout)

                run = install(env, "--prefix", str(prefix), "--uninstall")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(tree(prefix), before)
                self.assertFalse(config.exists())

    def test_install_writes_only_under_its_prefix_and_the_users_autostart_folder(self):
        with tempfile.TemporaryDirectory() as scratch:
            prefix, config = Path(scratch, "prefix"), Path(scratch, "config")
            env = dict(installer_env(Path(scratch, "path"), "GNOME Shell 47.0"),
                       XDG_CONFIG_HOME=str(config), TMPDIR=scratch)
            for args in ((), ("--uninstall",)):
                with self.subTest(args=args):
                    run, paths = written_paths(
                        [str(unpacked("x86_64", "install.sh")), "--prefix", str(prefix), *args],
                        env=env)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    # As root the entry goes under a prefix other than /usr/local and /usr.
                    self.assertEqual(outside(paths, prefix, config / "autostart", scratch, "/dev"),
                                     [])

    def test_install_prints_the_steps_left_for_this_session(self):
        idled = "{prefix}/bin/windows-list-idled"
        gnome = (f"Log out and back in (GNOME Shell then finds the extension, and starts {idled}, "
                 "which keeps its window list ready for windows-list), then run: "
                 "gnome-extensions enable " + EXTENSION_UUID)
        kde = (f"Log out and back in, or start {idled} now: it tells windows-list the idle time "
               "and keeps KDE Plasma's window list for it.")
        on_path, elsewhere = True, False
        # (XDG_CURRENT_DESKTOP, prefix/bin on PATH, custom prefix, the steps)
        cases = (
            (None, on_path, False, []),
            ("openbox", on_path, False, []),
            ("GNOME", on_path, False, [gnome]),
            ("ubuntu:GNOME", elsewhere, False,
             ["Add {prefix}/bin to PATH, or run {prefix}/bin/windows-list.", gnome]),
            ("GNOME", on_path, True,
             ["GNOME Shell does not look in {prefix}: copy the folder "
              "{prefix}/share/gnome-shell/extensions/" + EXTENSION_UUID
              + " leads to into ~/.local/share/gnome-shell/extensions/.", gnome]),
            ("KDE", on_path, False, [kde]),
            ("sway", on_path, False, [f"Add 'exec {idled}' to ~/.config/sway/config and run it "
                                      "now: it tells windows-list the idle time."]),
            ("COSMIC", on_path, False, [f"Log out and back in, or start {idled} now: it tells "
                                        "windows-list the idle time."]),
            ("Hyprland", on_path, False,
             [f"Add 'hl.on(\"hyprland.start\", function() hl.exec_cmd(\"{idled}\") end)' to "
              "~/.config/hypr/hyprland.lua (Hyprland 0.55 and newer; 0.54 and older: "
              f"'exec-once = {idled}' in ~/.config/hypr/hyprland.conf) and run it now: it tells "
              "windows-list the idle time."]),
            ("niri", on_path, False,
             [f"Add 'spawn-at-startup \"{idled}\"' to ~/.config/niri/config.kdl and run it "
              "now: it tells windows-list the idle time."]),
            ("Wayfire", on_path, False,
             [f"Add 'idled = {idled}' to the [autostart] section of ~/.config/wayfire.ini and "
              "run it now: it tells windows-list the idle time."]),
            ("KDE", on_path, True,
             ["Add {prefix}/share to XDG_DATA_DIRS for KWin to find its grants of the window "
              "list there: without them, windows-list reads KDE Plasma's windows through a "
              "script.", kde]),
            ("labwc:wlroots", on_path, False,
             [f"Add '{idled} &' to ~/.config/labwc/autostart and run it now: it tells "
              "windows-list the idle time."]),
        )
        for desktop, path_has_it, custom, steps in cases:
            with self.subTest(desktop=desktop, on_path=path_has_it, custom_prefix=custom), \
                    tempfile.TemporaryDirectory() as home:
                prefix = Path(home, "elsewhere" if custom else ".local")
                env = dict(installer_env(Path(home, "path"), "GNOME Shell 47.0"), HOME=home,
                           XDG_CONFIG_HOME=str(Path(home, "config")))
                if path_has_it:
                    env["PATH"] += f":{prefix}/bin"
                if desktop:
                    env["XDG_CURRENT_DESKTOP"] = desktop
                run = install(env, "--prefix", str(prefix))
                self.assertEqual(run.returncode, 0, run.stderr)
                said = run.stdout.split("\n", 2)[2]  # after what was installed and linked
                steps = [step.format(prefix=prefix) for step in steps]
                expected = {0: "Nothing is left to do: run windows-list.\n",
                            1: "One step left:\n" + "".join(f"  {s}\n" for s in steps)}.get(
                    len(steps), "Steps left:\n" + "".join(f"  {n}. {s}\n"
                                                          for n, s in enumerate(steps, 1)))
                self.assertEqual(said, expected)

    def test_help_goes_to_standard_output_and_a_wrong_argument_to_standard_error(self):
        for args, status in ((["--help"], 0), (["-h"], 0), (["--bogus"], 2), (["--prefix"], 2)):
            with self.subTest(args=args):
                run = install({"PATH": os.environ["PATH"]}, *args)
                self.assertEqual(run.returncode, status)
                usage = (run.stdout, run.stderr)[status != 0]
                self.assertIn("usage: ", usage)
                self.assertEqual((run.stdout, run.stderr)[status == 0], "")

    def test_default_prefix_is_local_for_a_user_and_uninstall_needs_an_installation(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(installer_env(Path(home, "path"), None), HOME=home)
            if os.geteuid() == 0:  # root's default is /usr/local: ask for the user's one
                argv = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534",
                        "--clear-groups", "--"]
                os.chmod(home, 0o777)
            else:
                argv = []
            copy = Path(home, "unpacked")
            shutil.copytree(unpacked("x86_64"), copy)

            def installer(*args):
                return subprocess.run([*argv, str(copy / "install.sh"), *args], env=env,
                                      capture_output=True, text=True, timeout=120)

            run = installer()
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(Path(home, ".local/bin/windows-list").is_file())
            run = installer("--uninstall")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertFalse(Path(home, ".local").exists())
            again = installer("--uninstall")
            self.assertEqual(again.returncode, 1)
            self.assertIn("nothing of windows-list is installed", again.stderr)


def tree(folder):
    """Every path under folder with its kind and mode, and each file's content."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        mode = path.lstat().st_mode
        content = path.read_bytes() if stat.S_ISREG(mode) else None
        found[path.relative_to(folder).as_posix()] = (stat.filemode(mode), content)
    return found


def installer_env(bin_dir, gnome_shell_version, kwin_version=None):
    """PATH with a stand-in gnome-shell and kwin_wayland that say their
    versions (None: no GNOME Shell, no KWin)."""
    bin_dir.mkdir()
    for name, says in (("gnome-shell", gnome_shell_version), ("kwin_wayland", kwin_version)):
        if says:
            stand_in = bin_dir / name
            stand_in.write_text(f"#!/bin/sh\necho '{says}'\n")
            stand_in.chmod(0o755)
    tools = ("sh", "basename", "cat", "cp", "dirname", "find", "grep", "head", "id", "ln",
             "mkdir", "mktemp", "readlink", "rm", "rmdir", "sed", "sort", "timeout", "tr")
    for tool in tools:
        (bin_dir / tool).symlink_to(shutil.which(tool))
    return {"PATH": str(bin_dir), "HOME": "/nonexistent"}


def install(env, *args):
    return subprocess.run([str(unpacked("x86_64", "install.sh")), *args], env=env,
                          capture_output=True, text=True, timeout=120)


class RpmPackage(unittest.TestCase):
    rpm = first("linux", RPM)

    def query(self, *what):
        return output_of("rpm", "-qp", *what, str(self.rpm))

    def test_holds_what_the_deb_holds_but_the_variant_the_build_chose(self):
        listing = self.query("--queryformat", "[%{FILEMODES:perms} %{FILENAMES}\n]")
        entries = dict(reversed(line.split(" ", 1)) for line in listing.splitlines())
        files = {path for path, mode in entries.items() if not mode.startswith("d")}
        folders = {path for path, mode in entries.items() if mode.startswith("d")}
        self.assertEqual(files, {f"/usr/{path}" for path in PREFIX_FILES} | {f"/{AUTOSTART}"})
        # Its own folders, and GNOME Shell's for the link its scriptlet makes;
        # not those of the system (/usr/lib, /usr/share/man/man1).
        self.assertEqual(folders, {
            "/usr/lib/windows-list", "/usr/share/doc/windows-list",
            "/usr/share/gnome-shell", "/usr/share/gnome-shell/extensions",
            "/usr/share/windows-list", "/usr/share/windows-list/gnome-shell-extension",
            "/usr/share/windows-list/kde",
        } | {f"/usr/share/windows-list/{variant}{inner}" for variant in VARIANTS.values()
             for inner in ("", f"/{EXTENSION_UUID}")}
            | ({"/usr/share/doc/windows-list/docs"} if DOCS else set()))
        for program in PROGRAMS:
            self.assertEqual(entries[f"/usr/bin/{program}"], "-rwxr-xr-x", program)

    def test_grants_kwin_window_list_to_the_installed_program_alone(self):
        with tempfile.TemporaryDirectory() as root:
            unpack_rpm(self.rpm, root)
            assert_kwin_grant(self, Path(root, "usr", KWIN_GRANT_FILE), "/usr/bin/windows-list")
            assert_kwin_grant(self, Path(root, "usr", COMPANION_GRANT),
                              "/usr/bin/windows-list-idled")

    def test_needs_nothing_but_a_shell_for_its_scriptlets(self):
        needs = set(self.query("--requires").splitlines())
        rpm_features = {n for n in needs if n.startswith("rpmlib(")}
        # What rpm finds: a shell for the scriptlets, and the ELF hash style of
        # any glibc-based system's loader (the static PIE has no other).
        # (and itself for the autostart entry, which rpm makes a %config file).
        self.assertEqual(needs - rpm_features,
                         {"/bin/sh", "rtld(GNU_HASH)", f"config(windows-list) = {VERSION}-1"})
        fields = self.query("--queryformat", "%{NAME} %{VERSION} %{ARCH}\n")
        self.assertEqual(fields.split(), ["windows-list", VERSION, "x86_64"])

    def test_license_is_mit_and_what_is_linked_in_and_no_field_is_a_placeholder(self):
        licence = self.query("--queryformat", "%{LICENSE}")
        self.assertEqual(licence.split(" AND ")[0], "MIT")
        for spdx in set(LINKED_LICENCES.values()):
            self.assertIn(spdx, licence)
        # No web address to give: none made up.
        self.assertEqual(self.query("--queryformat", "%{URL}|%{PACKAGER}"),
                         "(none)|windows-list developers")

    def test_rpmlint_finds_no_error(self):
        run = subprocess.run(["rpmlint", "-r", os.environ["RPMLINTRC"], str(self.rpm)],
                             capture_output=True, text=True, timeout=300)
        errors = [line for line in run.stdout.splitlines() if ": E: " in line]
        self.assertEqual(errors, [], run.stdout + run.stderr)
        self.assertIn(" 0 errors", run.stdout)

    def test_scriptlets_link_the_variant_that_fits_again_on_gnome_shell_upgrades(self):
        scripts = self.query("--scripts")
        self.assertRegex(scripts, r"postinstall scriptlet[^\n]*\n(.*\n)*"
                         rf"/usr/{SELECT} /usr")
        self.assertRegex(scripts, r"preuninstall scriptlet[^\n]*\n(.*\n)*if \[ \"\$1\" -eq 0 \]")
        # As the .deb's trigger: GNOME Shell installed or upgraded later chooses again.
        self.assertRegex(self.query("--triggers"), r"triggerin scriptlet \(using /bin/sh\) -- "
                         rf"gnome-shell\n/usr/{SELECT} /usr")
        with tempfile.TemporaryDirectory() as root:
            unpack_rpm(self.rpm, root)
            chooser = Path(root, "usr", SELECT)
            env = installer_env(Path(root, "path"), "GNOME Shell 47.0")
            subprocess.run([str(chooser), f"{root}/usr"], env=env, check=True,
                           capture_output=True)
            link = Path(root, "usr/share/gnome-shell/extensions", EXTENSION_UUID)
            self.assertTrue((link / "metadata.json").is_file())
            self.assertIn('"45"', (link / "metadata.json").read_text())
            subprocess.run([str(chooser), "--remove", f"{root}/usr"], env=env, check=True)
            self.assertFalse(link.is_symlink())
            self.assertTrue(link.parent.is_dir())  # owned with GNOME Shell: stays


    def test_scriptlets_grant_kwin_window_list_for_kwin_6_alone_again_when_kwin_changes(self):
        scripts = self.query("--scripts")
        self.assertRegex(scripts, r"postinstall scriptlet[^\n]*\n(.*\n)*"
                         rf"/usr/{GRANT} /usr")
        self.assertRegex(scripts, r"preuninstall scriptlet[^\n]*\n(.*\n)*"
                         rf"  /usr/{GRANT} --remove /usr")
        # As the .deb's trigger: whichever package brings, changes or takes
        # away /usr/bin/kwin_wayland (kwin-wayland up to Fedora 39, kwin since).
        triggers = self.query("--filetriggers")
        for kind in ("filetriggerin", "filetriggerpostun"):
            self.assertRegex(triggers, rf"{kind} scriptlet \(using /bin/sh\) -- "
                             rf"/usr/bin/kwin_wayland\n/usr/{GRANT} /usr")
        with tempfile.TemporaryDirectory() as root:
            unpack_rpm(self.rpm, root)
            link = Path(root, "usr", KWIN_GRANT)
            for kwin, granted in (("kwin 6.3.6", True), ("kwin 5.27.5", False)):
                with self.subTest(kwin=kwin):
                    env = installer_env(Path(root, f"path {kwin}"), None, kwin)
                    subprocess.run([str(Path(root, "usr", GRANT)), f"{root}/usr"], env=env,
                                   check=True, capture_output=True)
                    self.assertEqual(link.is_file(), granted)
            self.assertFalse(os.path.lexists(link))


    def test_file_triggers_grant_for_kwin_6_as_kwin_comes_changes_and_goes(self):
        """In rpm's own transactions, into a root that holds a shell and the tools
        of the scriptlets: stand-in KWin packages bring, change and take away
        /usr/bin/kwin_wayland, and the grant follows."""
        if os.geteuid() != 0:
            self.skipTest("rpm runs the scriptlets chrooted: needs root")
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder, "root")
            make_shell_root(root, ("sh", "sed", "mktemp", "readlink", "rm", "ln", "mkdir"))
            kwin = {version: stand_in_kwin_rpm(folder, version) for version in ("5.27.5", "6.3.6")}
            # (what rpm does, whether the grant is in place afterwards)
            steps = (
                (("-i", str(self.rpm)), False),  # no KWin yet
                (("-i", kwin["6.3.6"]), True),
                (("-U", "--oldpackage", kwin["5.27.5"]), False),
                (("-U", kwin["6.3.6"]), True),
                (("-e", "kwin-wayland"), False),
                (("-i", kwin["6.3.6"]), True),
                (("-e", "windows-list"), False),
                (("-i", str(self.rpm)), True),  # KWin 6 there before it
                (("-e", "windows-list"), False),
            )
            link = root / "usr" / KWIN_GRANT
            for args, granted in steps:
                with self.subTest(rpm=" ".join(Path(arg).name for arg in args)):
                    output_of("rpm", f"--root={root}", "--nodeps", *args)
                    self.assertEqual(os.path.lexists(link), granted)
                    if granted:
                        assert_kwin_grant(self, link, "/usr/bin/windows-list")


def make_shell_root(root, tools):
    """A root with this machine's `tools` in /bin and the libraries they load,
    /tmp and /dev/null."""
    for folder in ("bin", "tmp", "dev"):
        (root / folder).mkdir(parents=True)
    (root / "tmp").chmod(0o1777)
    os.mknod(root / "dev" / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    (root / "dev" / "null").chmod(0o666)
    for tool in tools:
        program = Path(shutil.which(tool)).resolve()
        shutil.copy(program, root / "bin" / tool)
        for library in re.findall(r"(/\S+) \(0x", output_of("ldd", str(program))):
            copy = root / library.lstrip("/")
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(library, copy)


def stand_in_kwin_rpm(folder, version):
    """A package named kwin-wayland whose /usr/bin/kwin_wayland only tells its version."""
    top = Path(folder, f"rpmbuild-{version}")
    recipe = top / "kwin-wayland.rpmbuild"  # what rpmbuild builds the package from
    top.mkdir()
    recipe.write_text(f"""Name: kwin-wayland
Version: {version}
Release: 1
Summary: stand-in
License: none
BuildArch: noarch
%description
stand-in
%install
mkdir -p %{{buildroot}}/usr/bin
printf '#!/bin/sh\\necho "kwin {version}"\\n' > %{{buildroot}}/usr/bin/kwin_wayland
chmod 755 %{{buildroot}}/usr/bin/kwin_wayland
%files
/usr/bin/kwin_wayland
""")
    output_of("rpmbuild", "--define", f"_topdir {top}", "-bb", str(recipe))
    return str(next(top.glob("RPMS/noarch/*.rpm")))


def unpack_rpm(rpm, root):
    payload = subprocess.run(["rpm2cpio", str(rpm)], capture_output=True, check=True).stdout
    subprocess.run(["cpio", "-idm", "--quiet"], input=payload, cwd=root, check=True)


if __name__ == "__main__":
    unittest.main()
