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
from packages_test import (VERSION, PACKAGES, PROGRAMS, EXTENSION_UUID, WindowMaker,
                           assert_kwin_grant, first, output_of)

ARCHES = ("x86_64", "aarch64")
FILE_SAYS = {"x86_64": "x86-64", "aarch64": "ARM aarch64"}
QEMU = {"x86_64": [], "aarch64": ["qemu-aarch64-static"]}
RPM = f"windows-list-{VERSION}-1.x86_64.rpm"
VARIANTS = {"43": "gnome-shell-extension/43", "45": "gnome-shell-extension/45"}
SELECT = "lib/windows-list/select-gnome-extension"
AUTOSTART = "etc/xdg/autostart/windows-list-idled.desktop"
KWIN_GRANT = "share/applications/windows-list.desktop"

# What every Linux package installs under its prefix (besides Debian's lintian overrides).
PREFIX_FILES = {
    *(f"bin/{program}" for program in PROGRAMS),
    *(f"share/man/man1/{program}.1.gz" for program in PROGRAMS),
    SELECT,
    "share/doc/windows-list/README.md",
    "share/doc/windows-list/copyright",
    "share/doc/windows-list/changelog.gz",
    KWIN_GRANT,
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
        self.assertEqual(run.stderr, f'windows-list: cannot open display "localhost:{free}"\n')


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
                self.assertEqual(files, PREFIX_FILES | {"install.sh", "README.md", AUTOSTART})
                for program in ("install.sh", SELECT, *(f"bin/{name}" for name in PROGRAMS)):
                    self.assertTrue(os.access(top / program, os.X_OK), program)

    def test_install_links_the_variant_that_fits_and_uninstall_leaves_nothing(self):
        # GNOME Shell as the installer meets it: which variant each one loads.
        shells = (("GNOME Shell 43.9", "43"), ("GNOME Shell 44.2", "43"),
                  ("GNOME Shell 45.0", "45"), ("GNOME Shell 50.1", "45"), (None, "45"))
        for version, variant in shells:
            with self.subTest(gnome_shell=version), tempfile.TemporaryDirectory() as scratch:
                prefix = Path(scratch, "prefix")
                (prefix / "bin").mkdir(parents=True)
                (prefix / "bin" / "other-program").write_text("kept\n")
                (prefix / "share" / "man").mkdir(parents=True)  # there before: stays
                before = tree(prefix)
                config = Path(scratch, "config")
                env = dict(installer_env(Path(scratch, "path"), version),
                           XDG_CONFIG_HOME=str(config))
                for _ in range(2):  # a second install replaces the first
                    run = install(env, "--prefix", str(prefix))
                    self.assertEqual(run.returncode, 0, run.stderr)
                installed = {p.relative_to(prefix).as_posix() for p in prefix.rglob("*")
                             if not p.is_dir() or p.is_symlink()}
                link = f"share/gnome-shell/extensions/{EXTENSION_UUID}"
                # As root the autostart entry goes under a prefix other than /usr/local.
                as_root = {AUTOSTART} if os.geteuid() == 0 else set()
                self.assertEqual(installed, PREFIX_FILES | as_root | {
                    "bin/other-program", "share/windows-list/installed-files", link})
                self.assertEqual((prefix / link).resolve(),
                                 (prefix / "share/windows-list" / VARIANTS[variant]
                                  / EXTENSION_UUID).resolve())
                self.assertIn("gnome-extensions enable" if version else "run windows-list",
                              run.stdout)
                self.assertEqual(subprocess.run([prefix / "bin/windows-list"], env={},
                                                capture_output=True, text=True).stderr,
                                 "windows-list: cannot open display: DISPLAY is not set\n")

                # The companion starts with the user's session, from this prefix.
                entry = (prefix / AUTOSTART if as_root
                         else config / "autostart/windows-list-idled.desktop").read_text()
                self.assertIn(f"\nExec={prefix}/bin/windows-list-idled\n", entry)
                # KWin grants its window list to the program in this prefix.
                assert_kwin_grant(self, prefix / KWIN_GRANT, f"{prefix}/bin/windows-list")

                run = install(env, "--prefix", str(prefix), "--uninstall")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(tree(prefix), before)
                self.assertFalse(config.exists())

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


def installer_env(bin_dir, gnome_shell_version):
    """PATH with a stand-in gnome-shell that says version (None: no GNOME Shell)."""
    bin_dir.mkdir()
    if gnome_shell_version:
        stand_in = bin_dir / "gnome-shell"
        stand_in.write_text(f"#!/bin/sh\necho '{gnome_shell_version}'\n")
        stand_in.chmod(0o755)
    tools = ("sh", "cat", "cp", "dirname", "find", "grep", "id", "ln", "mkdir", "mktemp", "rm",
             "rmdir", "sed", "sort")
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
        } | {f"/usr/share/windows-list/{variant}{inner}" for variant in VARIANTS.values()
             for inner in ("", f"/{EXTENSION_UUID}")})
        for program in PROGRAMS:
            self.assertEqual(entries[f"/usr/bin/{program}"], "-rwxr-xr-x", program)

    def test_grants_kwin_window_list_to_the_installed_program_alone(self):
        with tempfile.TemporaryDirectory() as root:
            unpack_rpm(self.rpm, root)
            assert_kwin_grant(self, Path(root, "usr", KWIN_GRANT), "/usr/bin/windows-list")

    def test_needs_nothing_but_a_shell_for_its_scriptlets(self):
        needs = set(self.query("--requires").splitlines())
        rpm_features = {n for n in needs if n.startswith("rpmlib(")}
        # What rpm finds: a shell for the scriptlets, and the ELF hash style of
        # any glibc-based system's loader (the static PIE has no other).
        # (and itself for the autostart entry, which rpm makes a %config file).
        self.assertEqual(needs - rpm_features,
                         {"/bin/sh", "rtld(GNU_HASH)", f"config(windows-list) = {VERSION}-1"})
        fields = self.query("--queryformat", "%{NAME} %{VERSION} %{ARCH} %{LICENSE}\n")
        self.assertEqual(fields.split()[:3], ["windows-list", VERSION, "x86_64"])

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


def unpack_rpm(rpm, root):
    payload = subprocess.run(["rpm2cpio", str(rpm)], capture_output=True, check=True).stdout
    subprocess.run(["cpio", "-idm", "--quiet"], input=payload, cwd=root, check=True)


if __name__ == "__main__":
    unittest.main()
