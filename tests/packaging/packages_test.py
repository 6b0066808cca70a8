"""The release packages: the manual page, the Debian packages, the Windows zip,
and that two builds of one commit give the same bytes (linux_release_test.py:
the tarballs and the .rpm).

Environment (set by CTest): PROJECT_VERSION; MAN_PAGES (the pages as this
build made them, separated by colons); PACKAGES (the build_twice.py fixture's folder); X_STATE (a
desktops.py X display); WINDOWS_LIST and WINDOW_MAKER (this build's programs).
"""

import hashlib
import json
import os
import re
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path, PurePosixPath

import build_twice
import desktops

VERSION = os.environ.get("PROJECT_VERSION", "")
PACKAGES = os.environ.get("PACKAGES", "")
# The Linux programs, in bin/ of every Linux package.
PROGRAMS = os.environ.get("PROGRAMS", "windows-list").split(",")
DEB = f"windows-list_{VERSION}_amd64.deb"
# Each Debian architecture's package, by build folder.
DEBS = {"amd64": ("linux", DEB), "arm64": ("linux-aarch64", f"windows-list_{VERSION}_arm64.deb")}
ZIP = f"windows-list-{VERSION}-win32.zip"
# Every package scripts/package.sh makes.
PACKAGES_MADE = (DEB, DEBS["arm64"][1], f"windows-list-{VERSION}-1.x86_64.rpm",
                 f"windows-list-{VERSION}-linux-x86_64.tar.gz",
                 f"windows-list-{VERSION}-linux-aarch64.tar.gz", ZIP)
EXTENSION_UUID = "windows-list@quorbelin-drovenik"
# Both variants of the GNOME Shell extension, and the link the package makes
# where GNOME Shell looks, to the one that fits.
VARIANTS_DIR = "usr/share/windows-list/gnome-shell-extension"
EXTENSION_LINK = f"usr/share/gnome-shell/extensions/{EXTENSION_UUID}"
SELECT_SCRIPT = "usr/lib/windows-list/select-gnome-extension"
# The check of a GNOME Shell newer than the variant names, the table of the
# calls it checks, and where the folder it makes for that shell goes.
CHECK_SCRIPT = "usr/lib/windows-list/check-gnome-shell"
CHECK_CALLS = "usr/lib/windows-list/check-calls.js"
CALLS_TABLE = f"{VARIANTS_DIR}/calls.json"
GENERATED = f"var/lib/windows-list/gnome-shell-extension/{EXTENSION_UUID}"
AUTOSTART = "etc/xdg/autostart/windows-list-idled.desktop"
# KWin's grant of its window list to the installed program, kept in the
# program's own folder, and the link where KWin looks, made for KWin 6 and newer.
KWIN_GRANT_FILE = "usr/share/windows-list/kde/windows-list.desktop"
KWIN_GRANT = "usr/share/applications/windows-list.desktop"
KWIN_GRANT_TARGET = "../windows-list/kde/windows-list.desktop"
# The companion's grant, for every KWin: it connects once a session.
COMPANION_GRANT = "usr/share/applications/windows-list-idled.desktop"
GRANT_SCRIPT = "usr/lib/windows-list/select-kwin-grant"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}


def first(*parts):
    return build_twice.first_build(PACKAGES).joinpath(*parts)


def second(*parts):
    return build_twice.second_build(PACKAGES).joinpath(*parts)


def tree_docs(tree):
    """The names of the pages in the tree's docs/, which the README links to as
    docs/NAME.md: every package holds them in a docs folder beside the README."""
    return sorted(path.name for path in Path(tree, "docs").glob("*.md"))


def readme_doc_links(readme):
    """The names of the pages in docs/ that the README's text names."""
    return set(re.findall(r"(?<![\w./-])docs/([\w.-]+\.md)", readme))


# The docs the packages hold: those of the copy of the tree they were built from.
DOCS = tree_docs(build_twice.first_tree(PACKAGES)) if PACKAGES else []
SOURCE_TREE = Path(__file__).resolve().parents[2]


def output_of(*command, **kwargs):
    run = subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)
    if run.returncode != 0:
        raise AssertionError(f"{command} ended with status {run.returncode}: {run.stderr}")
    return run.stdout


class ManualPage(unittest.TestCase):
    def test_renders_without_a_warning_in_groff_and_man(self):
        for page, command in ((page, command) for page in os.environ["MAN_PAGES"].split(":")
                              for command in (["groff", "-man", "-ww", "-z", page],
                                              ["groff", "-t", "-man", "-ww", "-z", page],
                                              ["man", "--warnings", "-l", page])):
            with self.subTest(page=Path(page).name, command=command[0:-1]):
                run = subprocess.run(command, capture_output=True, text=True, timeout=60,
                                     env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual((run.returncode, run.stderr), (0, ""))


def make_variants(prefix):
    """Both variants of the extension in `prefix`, as the build lays them out
    (each naming its versions), and the table of their calls."""
    variants = Path(prefix, VARIANTS_DIR.removeprefix("usr/"))
    for variant, versions in (("43", range(40, 45)), ("45", range(45, 52))):
        folder = variants / variant / EXTENSION_UUID
        folder.mkdir(parents=True)
        listed = ", ".join(f'"{version}"' for version in versions)
        (folder / "metadata.json").write_text(
            f'{{\n  "uuid": "{EXTENSION_UUID}",\n  "shell-version": [{listed}],\n'
            '  "session-modes": ["user", "unlock-dialog"]\n}\n')
        (folder / "extension.js").write_text(f"// the {variant} variant\n")
    (variants / "calls.json").write_text((SOURCE_TREE / "gnome-extension/calls.json").read_text())
    return variants


class SelectGnomeExtension(unittest.TestCase):
    """The script that links the variant of the extension for the GNOME Shell
    it finds, and has a newer GNOME Shell checked (check-gnome-shell)."""
    script = SOURCE_TREE / "gnome-extension" / "select-gnome-extension"

    def select(self, prefix, *args, says=None, shell=("sh",), env=None):
        """Runs the script on `prefix` with a GNOME Shell that prints `says`
        (None: no GNOME Shell at all)."""
        gnome_shell = Path(prefix, "gnome-shell")
        if says is not None:
            gnome_shell.write_text(f"#!/bin/sh\n{says}\n")
            gnome_shell.chmod(0o755)
        return subprocess.run([*shell, str(self.script), *args, prefix], capture_output=True,
                              text=True, timeout=60,
                              env=dict(os.environ, GNOME_SHELL=str(gnome_shell), **(env or {})))

    def test_links_the_variant_for_each_gnome_shell_version(self):
        generated = f"../../../var/lib/windows-list/gnome-shell-extension/{EXTENSION_UUID}"
        # (what `gnome-shell --version` does, the variant linked: a newer
        # GNOME Shell than the 45 variant names gets the folder made for it)
        cases = (
            ('echo "GNOME Shell 40.0"', "43"),
            ('echo "GNOME Shell 41.9"', "43"),
            ('echo "GNOME Shell 42.9"', "43"),
            ('echo "GNOME Shell 43.9"', "43"),
            ('echo "GNOME Shell 44.0"', "43"),
            ('echo "GNOME Shell 3.38.4"', "43"),  # too old for either: refused, and says so
            ('echo "GNOME Shell 45.0"', "45"),
            ('echo "GNOME Shell 48.1"', "45"),
            ('echo "GNOME Shell 51.3"', "45"),
            ('echo "GNOME Shell 52.alpha"', generated),
            ('echo "GNOME Shell"', "45"),  # no version: as without a GNOME Shell
            ('echo "something else 43"', "45"),
            ("exit 1", "45"),
            (None, "45"),
        )
        variants = VARIANTS_DIR.removeprefix("usr/")  # under the prefix
        for shell in (("sh",), ("bash", "--posix")):
            with tempfile.TemporaryDirectory() as prefix:
                make_variants(prefix)
                link = Path(prefix, EXTENSION_LINK.removeprefix("usr/"))
                for says, variant in cases:
                    with self.subTest(shell=shell[0], says=says):
                        run = self.select(prefix, says=says, shell=shell)
                        self.assertEqual((run.returncode, run.stderr), (0, ""))
                        # Relative: it holds wherever the prefix is seen from.
                        self.assertEqual(os.readlink(link), variant if "/" in variant else
                                         f"../../{variants.removeprefix('share/')}/{variant}/"
                                         f"{EXTENSION_UUID}")
                        self.assertTrue((link / "metadata.json").is_file())
                        # The state of a newer shell, only while it is there.
                        self.assertEqual(Path(prefix, "var/lib/windows-list").exists(),
                                         "/" in variant)
                run = self.select(prefix, "--remove", shell=shell)
                self.assertEqual((run.returncode, run.stderr, os.path.lexists(link)),
                                 (0, "", False))
                run = self.select(prefix, "--remove", shell=shell)  # nothing left to remove
                self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_a_newer_gnome_shell_is_named_only_where_the_check_finds_every_call(self):
        """With a stand-in gjs that answers as check-calls.js would, for the
        prefix /usr of a root (its state in ROOT/var/lib) and for another."""
        said = "windows-list: GNOME Shell 52.0 "
        extension = "windows-list's GNOME Shell extension"
        # (what the stand-in gjs does, the line the script prints, whether 52 is named)
        cases = (
            ("exit 0", f"{said}has every call {extension} makes (checked by name); the"
             " extension names GNOME Shell 52 too", True),
            ('echo "lacks: Meta.Window.get_title()"; echo "lacks: Meta.Display::restacked";'
             " exit 1", f"{said}lacks what {extension} calls: Meta.Window.get_title(),"
             " Meta.Display::restacked; the extension does not name GNOME Shell 52", False),
            ('echo "not checked: the GNOME Shell libraries found are of 51.1, not of 52.0";'
             " exit 2", f"{said}could not be checked for {extension}: the GNOME Shell libraries"
             " found are of 51.1, not of 52.0; the extension does not name it", False),
            ('echo "GJS ended early" >&2; exit 70', f"{said}could not be checked for"
             f" {extension}: gjs ended with status 70: GJS ended early ; the extension does not"
             " name it", False),
            (None, f"{said}could not be checked for {extension}: gjs is not installed (on Debian"
             " and Ubuntu: the package gjs); the extension does not name it", False),
        )
        for layout in ("root/usr", "prefix"):
            for gjs, line, named in cases:
                with self.subTest(prefix=layout, gjs=gjs), tempfile.TemporaryDirectory() as top:
                    prefix = Path(top, layout)
                    variants = make_variants(prefix)
                    state = Path(top, "root/var/lib" if layout == "root/usr" else "prefix/var/lib")
                    # The shell's folders beside its program, where check-gnome-shell looks.
                    shell_folders = [prefix / "lib/gnome-shell", prefix / "lib/x86_64-linux-gnu/mutter-52"]
                    for folder in (prefix / "bin", *shell_folders):
                        folder.mkdir(parents=True)
                    env = {"GJS": "/nonexistent/gjs"}
                    if gjs:
                        env["GJS"] = str(Path(top, "gjs"))
                        Path(env["GJS"]).write_text(
                            f'#!/bin/sh\necho "$GI_TYPELIB_PATH" > {top}/path\n'
                            f'echo "$@" > {top}/args\n{gjs}\n')
                        Path(env["GJS"]).chmod(0o755)

                    def select(*args, says):
                        gnome_shell = prefix / "bin/gnome-shell"
                        gnome_shell.write_text(f'#!/bin/sh\necho "GNOME Shell {says}"\n')
                        gnome_shell.chmod(0o755)
                        return subprocess.run(
                            ["sh", str(self.script), *args, str(prefix)], capture_output=True,
                            text=True, timeout=60,
                            env=dict(os.environ, GNOME_SHELL=str(gnome_shell), **env))

                    run = select(says="52.0")
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (0, line + "\n", ""))
                    if gjs:
                        self.assertEqual(Path(top, "args").read_text().split()[1:],
                                         [str(variants / "calls.json"), "45", "52.0"])
                        self.assertEqual(Path(top, "path").read_text().split(":")[:2],
                                         [str(folder) for folder in shell_folders])
                    link = prefix / EXTENSION_LINK.removeprefix("usr/")
                    generated = state / "windows-list/gnome-shell-extension" / EXTENSION_UUID
                    self.assertEqual(link.resolve(), generated.resolve())
                    self.assertFalse(os.readlink(link).startswith("/"))
                    shipped = variants / "45" / EXTENSION_UUID
                    # Copies beside the shipped files, which stay as they are.
                    self.assertEqual((generated / "extension.js").read_text(), "// the 45 variant\n")
                    metadata = json.loads((generated / "metadata.json").read_text())
                    self.assertEqual(metadata["shell-version"],
                                     [str(major) for major in range(45, 52)] + (["52"] if named else []))
                    self.assertEqual(json.loads((shipped / "metadata.json").read_text())["shell-version"],
                                     [str(major) for major in range(45, 52)])
                    self.assertEqual((generated / "shell-check.txt").read_text().splitlines()[0],
                                     line.removeprefix("windows-list: "))
                    # A shell that the variant names again: the link to it, the state gone.
                    run = select(says="51.2")
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))
                    self.assertEqual(link.resolve(), shipped.resolve())
                    self.assertFalse((state / "windows-list").exists())
                    self.assertTrue(state.is_dir())  # the installer's, not the script's
                    select(says="52.0")
                    run = select("--remove", says="52.0")
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertFalse(os.path.lexists(link) or (state / "windows-list").exists())

    def test_leaves_a_folder_it_did_not_make_and_refuses_wrong_arguments(self):
        with tempfile.TemporaryDirectory() as prefix:
            make_variants(prefix)
            folder = Path(prefix, EXTENSION_LINK.removeprefix("usr/"))
            folder.mkdir(parents=True)
            for args in ((), ("--remove",)):
                with self.subTest(args=args):
                    run = self.select(prefix, *args, says='echo "GNOME Shell 48.1"')
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(run.stderr, f"select-gnome-extension: {folder} is not a"
                                                 " link of windows-list's; left as it is\n")
                    self.assertTrue(folder.is_dir() and not folder.is_symlink())
            for args in ((), ("--remove", "a", "b"), ("",)):
                with self.subTest(args=args):
                    run = subprocess.run(["sh", str(self.script), *args], capture_output=True,
                                         text=True, timeout=60)
                    self.assertEqual((run.returncode, run.stderr),
                                     (2, "usage: select-gnome-extension [--remove] PREFIX\n"))


class SelectKWinGrant(unittest.TestCase):
    """The script that links KWin's grant of its window list where KWin is 6 or newer."""
    script = Path(__file__).resolve().parents[2] / "kde" / "select-kwin-grant"

    def select(self, prefix, *args, says=None, shell=("sh",)):
        """Runs the script on `prefix` with a kwin_wayland that runs `says`
        (None: no KWin at all)."""
        kwin = Path(prefix, "kwin_wayland")
        kwin.unlink(missing_ok=True)
        if says is not None:
            kwin.write_text(f"#!/bin/sh\n{says}\n")
            kwin.chmod(0o755)
        return subprocess.run([*shell, str(self.script), *args, prefix], capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, KWIN_WAYLAND=str(kwin)))

    def test_links_the_grant_for_kwin_6_and_newer_alone(self):
        # (what `kwin_wayland --version` does, whether the grant is linked), in
        # turn on one prefix: each run undoes what the one before chose.
        cases = (
            ('echo "kwin 6.3.6"', True),
            ('echo "kwin 5.27.5"', False),  # hashes a granted client's executable: left out
            ('echo "kwin 6.0.0"', True),
            ('echo "kwin 5.27.11"', False),
            ('echo "kwin 7.1.0"', True),
            ('echo "kwin 10.0.1"', True),
            ("echo 'QThreadStorage: Thread exited' >&2; echo 'kwin 6.3.6'", True),
            ('echo "kwin"', False),  # no version: as without a KWin
            ('echo "kwin 6.3.6"', True),
            ('echo "something else 6.3"', False),
            ('echo "kwin 6.3.6"', True),
            ('echo "kwin 6.3.6"; exit 1', False),
            ('echo "kwin 6.3.6"', True),
            (None, False),
        )
        for shell in (("sh",), ("bash", "--posix")):
            with tempfile.TemporaryDirectory() as prefix:
                grant_file = Path(prefix, KWIN_GRANT_FILE.removeprefix("usr/"))
                grant_file.parent.mkdir(parents=True)
                grant_file.write_text("the grant\n")
                link = Path(prefix, KWIN_GRANT.removeprefix("usr/"))
                for says, granted in cases:
                    with self.subTest(shell=shell[0], says=says):
                        run = self.select(prefix, says=says, shell=shell)
                        self.assertEqual((run.returncode, run.stderr), (0, ""))
                        self.assertEqual(os.path.lexists(link), granted)
                        if granted:
                            # Relative: it holds wherever the prefix is seen from.
                            self.assertEqual(os.readlink(link), KWIN_GRANT_TARGET)
                            self.assertEqual(link.read_text(), "the grant\n")
                self.select(prefix, says='echo "kwin 6.3.6"', shell=shell)
                run = self.select(prefix, "--remove", says='echo "kwin 6.3.6"', shell=shell)
                self.assertEqual((run.returncode, run.stderr, os.path.lexists(link)),
                                 (0, "", False))
                run = self.select(prefix, "--remove", shell=shell)  # nothing left to remove
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(grant_file.read_text(), "the grant\n")

    def test_asks_kwin_with_a_runtime_folder_of_its_own_that_goes_afterwards(self):
        # KWin makes its runtime folder even to tell its version.
        with tempfile.TemporaryDirectory() as prefix:
            said = Path(prefix, "runtime-folder")
            run = self.select(prefix, says=f'echo "$XDG_RUNTIME_DIR" > {said}; echo "kwin 6.3.6"')
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            folder = said.read_text().strip()
            self.assertTrue(folder)
            self.assertFalse(os.path.exists(folder), folder)
            self.assertNotEqual(folder, os.environ.get("XDG_RUNTIME_DIR"))

    def test_leaves_what_it_did_not_make_and_refuses_wrong_arguments(self):
        link = KWIN_GRANT.removeprefix("usr/")
        # (what is there, as made in the prefix)
        foreign = (
            ("a file", lambda path: path.write_text("someone's own\n")),
            ("a link elsewhere", lambda path: path.symlink_to("other.desktop")),
            ("a dangling link", lambda path: path.symlink_to("../nowhere/windows-list.desktop")),
        )
        for name, make in foreign:
            for args in ((), ("--remove",)):
                with self.subTest(there=name, args=args), tempfile.TemporaryDirectory() as prefix:
                    path = Path(prefix, link)
                    path.parent.mkdir(parents=True)
                    make(path)
                    before = (os.readlink(path) if path.is_symlink() else path.read_text())
                    run = self.select(prefix, *args, says='echo "kwin 6.3.6"')
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(run.stderr, f"select-kwin-grant: {path} is not a link of"
                                                 " windows-list's; left as it is\n")
                    self.assertEqual(os.readlink(path) if path.is_symlink() else path.read_text(),
                                     before)
        for args in ((), ("--remove", "a", "b"), ("",)):
            with self.subTest(args=args):
                run = subprocess.run(["sh", str(self.script), *args], capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual((run.returncode, run.stderr),
                                 (2, "usage: select-kwin-grant [--remove] PREFIX\n"))


def assert_kwin_grant(test, path, program):
    """The .desktop file at `path` grants KWin's window list to `program`
    (as Exec= gives it) alone, shows in no menu, starts nothing, and desktop-file-validate finds
    nothing to say of it."""
    entries = dict(line.split("=", 1) for line in path.read_text().splitlines()
                   if "=" in line and not line.startswith("#"))
    test.assertEqual(entries["Exec"], program)
    test.assertEqual(entries["X-KDE-Wayland-Interfaces"], "org_kde_plasma_window_management")
    test.assertEqual(entries["NoDisplay"], "true")
    test.assertEqual(entries["Type"], "Application")
    test.assertFalse({"Hidden", "DBusActivatable", "X-KDE-autostart-phase"} & entries.keys())
    test.assertEqual(output_of("desktop-file-validate", str(path)), "")


def debs():
    return [(arch, first(folder, name)) for arch, (folder, name) in DEBS.items()]


# Every library linked into the Linux programs, by the start of its Debian
# package's name (a cross build's carry a suffix), and its SPDX licence.
LINKED_LICENCES = {
    "libc6-dev": "LGPL-2.1-or-later",
    "libstdc++-12-dev": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libgcc-12-dev": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libxcb1-dev": "X11",
    "libxcb-screensaver0-dev": "X11",
    "libxau-dev": "MIT-open-group",
    "libxdmcp-dev": "MIT-open-group",
    "libdbus-1-dev": "AFL-2.1 OR GPL-2.0-or-later",
}


def licence_text():
    """The MIT licence's terms, as LICENSE gives them, one paragraph a line."""
    text = (build_twice.first_tree(PACKAGES) / "LICENSE").read_text()
    return " ".join(text.split("\n\n", 2)[2].split())


def paragraphs(control_text):
    """The paragraphs of a Debian control-style file, as {field: value}."""
    found = []
    for block in control_text.strip("\n").split("\n\n"):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")):
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        found.append(fields)
    return found


class CMakeInstall(unittest.TestCase):
    def test_grants_kwin_window_list_to_the_program_in_the_prefix_it_installs_to(self):
        # (the KWin of the machine installed on, whether the grant is linked where KWin looks)
        kwins = (("kwin 6.3.6", True), ("kwin 5.27.5", False), (None, False))
        with tempfile.TemporaryDirectory() as scratch:
            for prefix in (Path(scratch, "prefix"), Path(scratch, "other prefix")):
                for says, granted in kwins:
                    with self.subTest(prefix=prefix.name, kwin=says):
                        kwin = Path(scratch, "kwin_wayland")
                        kwin.unlink(missing_ok=True)
                        if says:
                            kwin.write_text(f"#!/bin/sh\necho '{says}'\n")
                            kwin.chmod(0o755)
                        output_of("cmake", "--install", os.environ["BUILD_DIR"], "--prefix",
                                  str(prefix), env=dict(os.environ, KWIN_WAYLAND=str(kwin)))
                        program, companion = (f"{prefix}/bin/{name}"
                                              for name in ("windows-list", "windows-list-idled"))
                        if " " in program:
                            program, companion = f'"{program}"', f'"{companion}"'
                        assert_kwin_grant(self, prefix / KWIN_GRANT_FILE.removeprefix("usr/"),
                                          program)
                        # The companion's, whatever the KWin.
                        assert_kwin_grant(self, prefix / COMPANION_GRANT.removeprefix("usr/"),
                                          companion)
                        link = prefix / KWIN_GRANT.removeprefix("usr/")
                        self.assertEqual(os.path.lexists(link), granted)
                        if granted:
                            self.assertEqual(os.readlink(link), KWIN_GRANT_TARGET)
                            assert_kwin_grant(self, link, program)


class DebianPackage(unittest.TestCase):
    deb = first("linux", DEB)

    def test_lintian_finds_nothing_but_information(self):
        for arch, deb in debs():
            with self.subTest(arch=arch):
                deb = str(deb)
                run = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                                     capture_output=True, text=True, timeout=300)
                findings = [line for line in run.stdout.splitlines() if line[:2] in ("E:", "W:")]
                self.assertEqual((run.returncode, findings), (0, []), run.stdout + run.stderr)
                # The static program is so on purpose: the override is used, and
                # says why. (With --show-overrides lintian fails on what it overrides.)
                shown = output_of("lintian", "--show-overrides", deb)
                for program in PROGRAMS:
                    self.assertIn("O: windows-list: shared-library-lacks-prerequisites "
                                  f"[usr/bin/{program}]", shown)
                with tempfile.TemporaryDirectory() as root:
                    output_of("dpkg-deb", "-x", deb, root)
                    reason = Path(root, "usr/share/lintian/overrides/windows-list").read_text()
                self.assertIn("starts these every few seconds", reason)

    def test_holds_the_programs_pages_docs_and_the_extension_only(self):
        for arch, deb in debs():
            with self.subTest(arch=arch):
                self.assert_holds_the_programs_pages_docs_and_the_extension_only(deb)

    def assert_holds_the_programs_pages_docs_and_the_extension_only(self, deb):
        listing = output_of("dpkg-deb", "-c", str(deb))
        files = {PurePosixPath(line.split()[-1]).relative_to(".").as_posix()
                 for line in listing.splitlines() if not line.startswith("d")}
        # Debian wants a copyright file and, in a native package, a changelog.
        # GNOME Shell loads an extension from the two files of a folder named for its UUID.
        self.assertEqual(files, {
            *(f"usr/bin/{program}" for program in PROGRAMS),
            "usr/share/man/man1/windows-list.1.gz",
            "usr/share/man/man1/windows-list-idled.1.gz",
            AUTOSTART,
            KWIN_GRANT_FILE,
            COMPANION_GRANT,
            GRANT_SCRIPT,
            "usr/share/doc/windows-list/README.md",
            "usr/share/doc/windows-list/copyright",
            "usr/share/doc/windows-list/changelog.gz",
            *(f"usr/share/doc/windows-list/docs/{name}" for name in DOCS),
            SELECT_SCRIPT,
            CHECK_SCRIPT,
            CHECK_CALLS,
            CALLS_TABLE,
            "usr/share/lintian/overrides/windows-list",
            *(f"{VARIANTS_DIR}/{variant}/{EXTENSION_UUID}/{name}"
              for variant in ("43", "45") for name in ("extension.js", "metadata.json")),
        })
        # The folder the link goes in belongs to the package, so that purging removes it.
        self.assertIn(f"./{PurePosixPath(EXTENSION_LINK).parent}/", listing.split())
        modes = {line.split()[-1]: line.split()[0] for line in listing.splitlines()}
        for program in (*(f"usr/bin/{program}" for program in PROGRAMS), SELECT_SCRIPT,
                        CHECK_SCRIPT, GRANT_SCRIPT):
            self.assertEqual(modes[f"./{program}"], "-rwxr-xr-x", program)
        # The autostart entry is the administrator's to change.
        self.assertEqual(output_of("dpkg-deb", "-I", str(self.deb), "conffiles").split(),
                         [f"/{AUTOSTART}"])

    def test_copyright_is_machine_readable_mit_and_names_what_is_linked_in(self):
        for arch, deb in debs():
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as root:
                output_of("dpkg-deb", "-x", str(deb), root)
                text = Path(root, "usr/share/doc/windows-list/copyright").read_text()
                header, files, licence = paragraphs(text)
                self.assertEqual(header["Format"], "https://www.debian.org/doc/"
                                 "packaging-manuals/copyright-format/1.0/")
                self.assertEqual(header["Upstream-Name"], "windows-list")
                self.assertEqual((files["Files"], files["Copyright"], files["License"]),
                                 ("*", "the windows-list developers", "MIT"))
                self.assertEqual(licence["License"].split("\n", 1)[0], "MIT")
                body = licence["License"].split("\n", 1)[1].replace("\n.\n", "\n\n")
                self.assertEqual(" ".join(body.split()), licence_text())
                # Each library linked in, with its licence, and the way to relink.
                comment = header["Comment"]
                for package, spdx in LINKED_LICENCES.items():
                    self.assertRegex(comment, rf"(?m)^  {re.escape(package)}[-\w]* \(.*\): "
                                     rf"{re.escape(spdx)}$")
                self.assertIn("relink", comment)
                self.assertRegex(comment, r"source package \S+ \S+ \(apt-get source")

    def test_grants_kwin_window_list_to_the_installed_program_alone(self):
        for arch, deb in debs():
            with self.subTest(arch=arch), tempfile.TemporaryDirectory() as root:
                output_of("dpkg-deb", "-x", str(deb), root)
                assert_kwin_grant(self, Path(root, KWIN_GRANT_FILE), "/usr/bin/windows-list")
                assert_kwin_grant(self, Path(root, COMPANION_GRANT), "/usr/bin/windows-list-idled")

    def test_each_variant_names_the_gnome_shell_versions_it_runs_on(self):
        with tempfile.TemporaryDirectory() as folder:
            output_of("dpkg-deb", "-x", str(self.deb), folder)
            for variant, versions in (("43", ["40", "41", "42", "43", "44"]),
                                      ("45", [str(major) for major in range(45, 52)])):
                with self.subTest(variant=variant):
                    metadata = json.loads(Path(folder, VARIANTS_DIR, variant, EXTENSION_UUID,
                                               "metadata.json").read_text())
                    # A package built on a GNOME Shell newer than 51 names that one too.
                    self.assertEqual(metadata["shell-version"][:len(versions)], versions)
                    self.assertEqual(metadata["uuid"], EXTENSION_UUID)

    def test_the_maintainer_scripts_run_the_variant_choice_and_gnome_shell_upgrades_rerun_it(self):
        with tempfile.TemporaryDirectory() as folder:
            output_of("dpkg-deb", "-e", str(self.deb), folder)
            control = Path(folder)
            self.assertEqual([line for line in (control / "triggers").read_text().splitlines()
                              if not line.startswith("#")],
                             ["interest-noawait /usr/bin/gnome-shell",
                              "interest-noawait /usr/bin/gjs",
                              "interest-noawait /usr/bin/kwin_wayland"])
            for script in ("postinst", "prerm"):
                for chooser in (SELECT_SCRIPT, GRANT_SCRIPT):
                    self.assertIn(f"/{chooser}", (control / script).read_text(), script)
                self.assertTrue(os.access(control / script, os.X_OK), script)

    def test_links_the_variant_for_the_gnome_shell_it_meets_and_follows_its_upgrades(self):
        # (GNOME Shell in the root before the package, variant the package links)
        for version, variant in (("43.9", "43"), ("48.1", "45"), (None, "45")):
            with self.subTest(gnome_shell=version), tempfile.TemporaryDirectory() as folder:
                root = Path(folder, "root")
                make_root(root)
                if version:
                    dpkg(root, "-i", stand_in_gnome_shell(folder, version))
                self.install_into(root)
                self.assertEqual(linked_variant(root), variant)
                # A new GNOME Shell: dpkg runs the package's trigger, which links
                # again; one newer than the 45 variant names gets a folder in
                # /var/lib, not checked from outside the root.
                for upgrade, upgraded_variant in (("48.1", "45"), ("52.0", "newer"),
                                                  ("43.9", "43"), ("52.1", "newer"),
                                                  ("42.9", "43")):
                    dpkg(root, "-i", stand_in_gnome_shell(folder, upgrade))
                    self.assertEqual(linked_variant(root), upgraded_variant, upgrade)
                    self.assertEqual((root / GENERATED).is_dir(), upgraded_variant == "newer")
                    if upgraded_variant == "newer":
                        check = (root / GENERATED / "shell-check.txt").read_text()
                        self.assertIn(f"\nnot checked: installed into {root} from outside it",
                                      check)
                        self.assertEqual(output_of("dpkg", f"--root={root}", "--verify",
                                                   "windows-list"), "")
                dpkg(root, "-i", stand_in_gnome_shell(folder, "52.0"))
                # Removed, the autostart entry (a conffile) stays, and its
                # TryExec names the program that is gone: desktops skip it.
                dpkg(root, "--remove", "windows-list")
                entry = (root / AUTOSTART).read_text()
                self.assertIn("\nTryExec=/usr/bin/windows-list-idled\n", entry)
                self.assertFalse((root / "usr/bin/windows-list-idled").exists())
                dpkg(root, "--purge", "windows-list")
                left = [path for path in root.rglob("*") if "windows-list" in path.name
                        and "var/lib/dpkg" not in path.as_posix()]
                self.assertEqual(left, [])

    def test_grants_kwin_window_list_for_kwin_6_alone_and_follows_its_upgrades(self):
        # (KWin in the root before the package, whether the package grants)
        for version, granted in (("5.27.5", False), ("6.3.6", True), (None, False)):
            with self.subTest(kwin=version), tempfile.TemporaryDirectory() as folder:
                root = Path(folder, "root")
                make_root(root)
                if version:
                    dpkg(root, "-i", stand_in_kwin(folder, version))
                self.install_into(root)
                self.assertEqual(granted_in(root), granted)
                # A new KWin, or none: dpkg runs the package's trigger, which chooses again.
                for upgrade, upgraded_granted in (("6.3.6", True), ("5.27.5", False),
                                                  ("6.3.6", True)):
                    dpkg(root, "-i", stand_in_kwin(folder, upgrade))
                    self.assertEqual(granted_in(root), upgraded_granted, upgrade)
                dpkg(root, "--remove", "kwin-wayland")
                self.assertFalse(granted_in(root))
                dpkg(root, "-i", stand_in_kwin(folder, "6.3.6"))
                dpkg(root, "--purge", "windows-list")
                left = [path for path in root.rglob("*") if "windows-list" in path.name
                        and "var/lib/dpkg" not in path.as_posix()]
                self.assertEqual(left, [])

    def test_control_fields_say_what_it_is_and_need_no_other_package(self):
        for arch, deb in debs():
            with self.subTest(arch=arch):
                self.assert_control_fields_say_what_it_is(deb, arch)

    def assert_control_fields_say_what_it_is(self, deb, arch):
        fields = {}
        for line in output_of("dpkg-deb", "-f", str(deb)).splitlines():
            if not line.startswith(" "):
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("windows-list", VERSION, arch))
        # Linked statically: not even the C library.
        self.assertNotIn("Depends", fields)
        self.assertTrue(fields["Section"] and fields["Maintainer"])
        description = output_of("dpkg-deb", "-f", str(deb), "Description")
        self.assertIn("time-tracking", description)

    def test_installs_into_a_fresh_root_and_reports_on_an_x_server(self):
        with tempfile.TemporaryDirectory() as root:
            self.install_into(Path(root))
            program = Path(root, "usr/bin/windows-list")
            with WindowMaker():
                installed = run_on_display(program)
                built = run_on_display(os.environ["WINDOWS_LIST"])
            self.assertEqual(installed.returncode, 0, installed.stderr)
            lines = installed.stdout.splitlines()
            self.assertEqual([lines[0], lines[2]], ["Quorbelin Drovenik", "Front;Title;"])
            self.assertRegex(lines[1], r"\AIdle time: (0|[1-9][0-9]*)\Z")
            self.assertIn("X;Front", lines)
            # The packaged program is the program this tree builds.
            self.assertEqual(lines[2:], built.stdout.splitlines()[2:])

            page = subprocess.run(["man", "--warnings", "-M", f"{root}/usr/share/man",
                                   "windows-list"], capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, MANWIDTH="80"))
            self.assertEqual((page.returncode, page.stderr), (0, ""))
            self.assertIn(f"windows-list {VERSION}", page.stdout)
            self.assertIn("gnome-extensions enable windows-list@quorbelin-drovenik", page.stdout)

            # The companion: started by its autostart entry in every desktop, GNOME
            # Shell's included; on X11 it has nothing to do and says so in one line.
            entry = Path(root, AUTOSTART).read_text().splitlines()
            self.assertIn("Exec=/usr/bin/windows-list-idled", entry)
            self.assertFalse([line for line in entry if line.startswith(("NotShowIn=", "OnlyShowIn="))])
            idled = subprocess.run([f"{root}/usr/bin/windows-list-idled"],
                                   env=desktops.x_env(os.environ["X_STATE"]),
                                   capture_output=True, text=True, timeout=30)
            self.assertEqual(idled.returncode, 1)
            self.assertRegex(idled.stderr, r"\Awindows-list-idled: [^\n]+\n\Z")

    def install_into(self, root):
        """dpkg into a root that knows only this machine's C library (make_root),
        so that the package's dependencies are checked against a real Debian 12."""
        if not (root / "var/lib/dpkg/status").exists():
            make_root(root)
        dpkg(root, "-i", str(self.deb))
        status = output_of("dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f",
                           "${Status}", "windows-list")
        self.assertEqual(status, "install ok installed")


def make_root(root):
    """An empty root whose dpkg database holds this machine's C library only."""
    admin = root / "var/lib/dpkg"
    for folder in ("info", "updates", "triggers"):
        (admin / folder).mkdir(parents=True)
    libc = "libc6:" + output_of("dpkg", "--print-architecture").strip()
    (admin / "status").write_text(output_of("dpkg-query", "--status", libc))
    (admin / "info" / f"{libc}.list").touch()


def dpkg(root, *args):
    """dpkg on the root. Its maintainer scripts run here, not chrooted (the root
    has no shell of its own), and find the root in DPKG_ROOT; --path-include:
    the manual page even where this machine's dpkg leaves /usr/share/man out
    (slim container images do)."""
    command = ["dpkg", f"--root={root}", f"--log={root}/dpkg.log", "--path-include=*",
               "--force-script-chrootless"]
    if os.geteuid() != 0:
        command = ["fakeroot", *command, "--force-not-root"]
    return output_of(*command, *args)


def stand_in_package(folder, name, program_name, says):
    """A package NAME whose /usr/bin/PROGRAM_NAME only prints `says` (its version)."""
    version = says.split()[-1]
    tree = Path(folder, f"{name}-{version}")
    (tree / "DEBIAN").mkdir(parents=True, exist_ok=True)
    (tree / "DEBIAN" / "control").write_text(
        f"Package: {name}\nVersion: {version}\nArchitecture: all\n"
        "Maintainer: windows-list tests <tests@example.org>\nDescription: stand-in\n")
    program = tree / "usr" / "bin" / program_name
    program.parent.mkdir(parents=True, exist_ok=True)
    program.write_text(f'#!/bin/sh\necho "{says}"\n')
    program.chmod(0o755)
    package = Path(folder, f"{name}-{version}.deb")
    output_of("dpkg-deb", "--root-owner-group", "--build", str(tree), str(package))
    return str(package)


def stand_in_gnome_shell(folder, version):
    return stand_in_package(folder, "gnome-shell", "gnome-shell", f"GNOME Shell {version}")


def stand_in_kwin(folder, version):
    return stand_in_package(folder, "kwin-wayland", "kwin_wayland", f"kwin {version}")


def granted_in(root):
    """Whether KWin's grant is linked where KWin looks, checked to lead to the
    package's grant of the installed program."""
    link = root / KWIN_GRANT
    if not os.path.lexists(link):
        return False
    if os.readlink(link) != KWIN_GRANT_TARGET:
        raise AssertionError(f"{KWIN_GRANT} leads to {os.readlink(link)}")
    if not link.is_file():
        raise AssertionError(f"{KWIN_GRANT} leads to nothing")
    return True


def linked_variant(root):
    """The variant the extension's link leads to ("43" or "45", or "newer":
    the folder made for a GNOME Shell newer than the 45 variant names),
    checked to be a link inside the root to a folder with the extension in it."""
    link = root / EXTENSION_LINK
    if not link.is_symlink():
        raise AssertionError(f"{EXTENSION_LINK} is not a link")
    target = (link.parent / os.readlink(link)).resolve()
    if target == (root / GENERATED).resolve():
        variant = "newer"
    else:
        variant = target.relative_to((root / VARIANTS_DIR).resolve()).parts[0]
    if not (target / "metadata.json").is_file():
        raise AssertionError(f"{EXTENSION_LINK} leads to {target}, which holds no extension")
    return variant


class WindowMaker:
    """The test helper that keeps a known set of windows open, "Front" in front."""

    def __enter__(self):
        self.process = subprocess.Popen([os.environ["WINDOW_MAKER"], "desktop"],
                                        env=desktops.x_env(os.environ["X_STATE"]),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline()  # once its windows are there
        if line.strip() != b"ready":
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"window-maker did not get ready: {line!r}")
        return self

    def __exit__(self, *_):
        self.process.communicate(b"quit\n", timeout=30)


def run_on_display(program):
    return subprocess.run([str(program)], env=desktops.x_env(os.environ["X_STATE"]),
                          capture_output=True, text=True, timeout=30)


class WindowsZip(unittest.TestCase):
    def test_holds_the_32_bit_console_program_and_a_cr_lf_readme_and_docs(self):
        top = ZIP.removesuffix(".zip")
        with zipfile.ZipFile(first("win32", ZIP)) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             sorted([f"{top}/LICENSE.txt", f"{top}/NOTICES.txt",
                                     f"{top}/README.txt", f"{top}/windows-list.exe",
                                     *([f"{top}/docs/"] if DOCS else []),
                                     *(f"{top}/docs/{name}" for name in DOCS)]))
            readme = archive.read(f"{top}/README.txt")
            docs = {name: archive.read(f"{top}/docs/{name}") for name in DOCS}
            licence = archive.read(f"{top}/LICENSE.txt").decode()
            notices = archive.read(f"{top}/NOTICES.txt").decode()
            with tempfile.TemporaryDirectory() as folder:
                exe = archive.extract(f"{top}/windows-list.exe", folder)
                header = output_of("i686-w64-mingw32-objdump", "-p", exe)
        self.assertRegex(header, r"(?m)^Magic\s+010b\s+\(PE32\)$")
        self.assertRegex(header, r"(?m)^Subsystem\s.*\(Windows CUI\)$")
        dlls = {line.split(":", 1)[1].strip().lower() for line in header.splitlines()
                if line.strip().startswith("DLL Name:")}
        self.assertLessEqual(dlls, SYSTEM_DLLS)

        tree = build_twice.first_tree(PACKAGES)
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assert_cr_lf_copy(readme, tree / "README.md")
        # The pages the README's links lead to, beside it as docs/NAME.md; with
        # CR LF line ends too, for Notepad.
        self.assertTrue(DOCS, f"no docs/*.md in {tree}")
        self.assertLessEqual(readme_doc_links(readme.decode()), set(DOCS))
        for name, text in docs.items():
            with self.subTest(doc=name):
                # Their links back to the README lead to README.txt.
                self.assertNotIn(b"](../README.md", text)
                self.assert_cr_lf_copy(text.replace(b"](../README.txt", b"](../README.md"),
                                       tree / "docs" / name)
        # The MIT licence, and the MinGW-w64 runtime and GCC's, which the program links in.
        self.assertTrue(licence.startswith("MIT License\r\n"))
        self.assertEqual(" ".join(licence.split("\r\n\r\n", 2)[2].split()), licence_text())
        for package, spdx in (("mingw-w64-i686-dev", "ZPL-2.1"),
                              ("gcc-mingw-w64-i686", "GPL-3.0-or-later WITH GCC-exception-3.1")):
            self.assertRegex(notices, rf"(?m)^  {re.escape(package)}\S* \(.*\): {re.escape(spdx)}")

    def assert_cr_lf_copy(self, text, source):
        """`text` is the file `source` with every line end CR LF."""
        self.assertNotRegex(text, rb"(?<!\r)\n|\r(?!\n)")
        self.assertEqual(text.replace(b"\r\n", b"\n"),
                         source.read_bytes().replace(b"\r\n", b"\n"))


class Reproducible(unittest.TestCase):
    def test_two_builds_in_different_folders_give_the_same_bytes(self):
        built = [f"{folder}/{name}" for folder, name in DEBS.values()]
        for name in ("linux/windows-list", "linux-aarch64/windows-list", "win32/windows-list.exe",
                     *built, *PACKAGES_MADE):
            with self.subTest(name=name):
                a, b = first(name).read_bytes(), second(name).read_bytes()
                self.assertTrue(a == b, f"{name} differs: {first_difference(a, b)}")

    def test_checksum_files_name_the_packages_as_built(self):
        # What the README tells a user to compare a download with.
        for name in PACKAGES_MADE:
            with self.subTest(name=name):
                digest = hashlib.sha256(first(name).read_bytes()).hexdigest()
                self.assertEqual(first(name + ".sha256").read_text().split(), [digest, name])


def first_difference(a, b):
    offset = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return (f"sizes {len(a)} and {len(b)}, first different byte at {offset:#x}: "
            f"{a[offset:offset + 16].hex()} against {b[offset:offset + 16].hex()}")


if __name__ == "__main__":
    unittest.main()
