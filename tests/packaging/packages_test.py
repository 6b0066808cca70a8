"""The release packages: the manual page, the Debian package, the Windows zip,
and that two builds of one commit give the same bytes.

Environment (set by CTest): PROJECT_VERSION; MAN_PAGES (the pages as this
build made them, separated by colons); PACKAGES (the build_twice.py fixture's folder); X_STATE (a
desktops.py X display); WINDOWS_LIST and WINDOW_MAKER (this build's programs).
"""

import hashlib
import os
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path, PurePosixPath

import build_twice
import desktops

VERSION = os.environ.get("PROJECT_VERSION", "")
PACKAGES = os.environ.get("PACKAGES", "")
DEB = f"windows-list_{VERSION}_amd64.deb"
ZIP = f"windows-list-{VERSION}-win32.zip"
EXTENSION_UUID = "windows-list@quorbelin-drovenik"
EXTENSION_DIR = f"usr/share/gnome-shell/extensions/{EXTENSION_UUID}"
AUTOSTART = "etc/xdg/autostart/windows-list-idled.desktop"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}


def first(*parts):
    return build_twice.first_build(PACKAGES).joinpath(*parts)


def second(*parts):
    return build_twice.second_build(PACKAGES).joinpath(*parts)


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


class DebianPackage(unittest.TestCase):
    deb = first("linux", DEB)

    def test_lintian_finds_no_error(self):
        run = subprocess.run(["lintian", "--fail-on", "error", str(self.deb)],
                             capture_output=True, text=True, timeout=300)
        errors = [line for line in run.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual((run.returncode, errors), (0, []), run.stdout + run.stderr)

    def test_holds_the_program_its_page_its_docs_and_the_extension_only(self):
        listing = output_of("dpkg-deb", "-c", str(self.deb))
        files = {PurePosixPath(line.split()[-1]).relative_to(".").as_posix()
                 for line in listing.splitlines() if not line.startswith("d")}
        extension = {path for path in files if path.startswith(EXTENSION_DIR + "/")}
        # Debian wants a copyright file and, in a native package, a changelog.
        self.assertEqual(files - extension, {
            "usr/bin/windows-list",
            "usr/bin/windows-list-idled",
            "usr/share/man/man1/windows-list.1.gz",
            "usr/share/man/man1/windows-list-idled.1.gz",
            AUTOSTART,
            "usr/share/doc/windows-list/README.md",
            "usr/share/doc/windows-list/copyright",
            "usr/share/doc/windows-list/changelog.gz",
        })
        # GNOME Shell loads an extension from these two, in a folder named for its UUID.
        self.assertLessEqual({f"{EXTENSION_DIR}/metadata.json", f"{EXTENSION_DIR}/extension.js"},
                             extension)
        modes = {line.split()[-1]: line.split()[0] for line in listing.splitlines()}
        self.assertEqual(modes["./usr/bin/windows-list"], "-rwxr-xr-x")
        self.assertEqual(modes["./usr/bin/windows-list-idled"], "-rwxr-xr-x")
        # The autostart entry is the administrator's to change, and starts the packaged companion.
        self.assertEqual(output_of("dpkg-deb", "-I", str(self.deb), "conffiles").split(),
                         [f"/{AUTOSTART}"])

    def test_control_fields_say_what_it_is_and_need_only_the_c_library(self):
        fields = {}
        for line in output_of("dpkg-deb", "-f", str(self.deb)).splitlines():
            if not line.startswith(" "):
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("windows-list", VERSION, "amd64"))
        # Computed from the binary: everything but glibc is linked in.
        self.assertRegex(fields["Depends"], r"\Alibc6 \(>= [0-9.]+\)\Z")
        self.assertTrue(fields["Section"] and fields["Maintainer"])
        description = output_of("dpkg-deb", "-f", str(self.deb), "Description")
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

            # The companion: started by its autostart entry, outside GNOME; on X11 it has
            # nothing to do and says so in one line.
            entry = Path(root, AUTOSTART).read_text().splitlines()
            self.assertIn("Exec=/usr/bin/windows-list-idled", entry)
            self.assertIn("NotShowIn=GNOME;", entry)
            idled = subprocess.run([f"{root}/usr/bin/windows-list-idled"],
                                   env=desktops.x_env(os.environ["X_STATE"]),
                                   capture_output=True, text=True, timeout=30)
            self.assertEqual(idled.returncode, 1)
            self.assertRegex(idled.stderr, r"\Awindows-list-idled: [^\n]+\n\Z")

    def install_into(self, root):
        """dpkg into an empty root that knows only this machine's C library, so
        that the package's dependencies are checked against a real Debian 12."""
        admin = root / "var/lib/dpkg"
        for folder in ("info", "updates", "triggers"):
            (admin / folder).mkdir(parents=True)
        (admin / "status").write_text(output_of("dpkg-query", "--status", "libc6"))
        for package in output_of("dpkg-query", "-W", "-f", "${binary:Package}\n", "libc6").split():
            (admin / "info" / f"{package}.list").touch()
        # --path-include: the manual page even where this machine's dpkg
        # leaves /usr/share/man out (slim container images do).
        command = ["dpkg", f"--root={root}", f"--log={root}/dpkg.log", "--path-include=*"]
        if os.geteuid() != 0:
            command = ["fakeroot", *command, "--force-not-root"]
        output_of(*command, "-i", str(self.deb))
        status = output_of("dpkg-query", f"--admindir={admin}", "-W", "-f", "${Status}",
                           "windows-list")
        self.assertEqual(status, "install ok installed")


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
    def test_holds_the_32_bit_console_program_and_a_cr_lf_readme(self):
        top = ZIP.removesuffix(".zip")
        with zipfile.ZipFile(first("win32", ZIP)) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             [f"{top}/README.txt", f"{top}/windows-list.exe"])
            readme = archive.read(f"{top}/README.txt")
            with tempfile.TemporaryDirectory() as folder:
                exe = archive.extract(f"{top}/windows-list.exe", folder)
                header = output_of("i686-w64-mingw32-objdump", "-p", exe)
        self.assertRegex(header, r"(?m)^Magic\s+010b\s+\(PE32\)$")
        self.assertRegex(header, r"(?m)^Subsystem\s.*\(Windows CUI\)$")
        dlls = {line.split(":", 1)[1].strip().lower() for line in header.splitlines()
                if line.strip().startswith("DLL Name:")}
        self.assertLessEqual(dlls, SYSTEM_DLLS)

        readme_md = (build_twice.first_tree(PACKAGES) / "README.md").read_bytes()
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assertNotRegex(readme, rb"(?<!\r)\n|\r(?!\n)")  # every line end is CR LF
        self.assertEqual(readme.replace(b"\r\n", b"\n"), readme_md.replace(b"\r\n", b"\n"))


class Reproducible(unittest.TestCase):
    def test_two_builds_in_different_folders_give_the_same_bytes(self):
        for name in ("linux/windows-list", "win32/windows-list.exe", f"linux/{DEB}",
                     f"win32/{ZIP}"):
            with self.subTest(name=name):
                a, b = first(name).read_bytes(), second(name).read_bytes()
                self.assertTrue(a == b, f"{name} differs: {first_difference(a, b)}")

    def test_checksum_files_name_the_packages_as_built(self):
        # What the README tells a user to compare a download with.
        for name in (DEB, ZIP):
            with self.subTest(name=name):
                digest = hashlib.sha256(first(name).read_bytes()).hexdigest()
                self.assertEqual(first(name + ".sha256").read_text().split(), [digest, name])


def first_difference(a, b):
    offset = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return (f"sizes {len(a)} and {len(b)}, first different byte at {offset:#x}: "
            f"{a[offset:offset + 16].hex()} against {b[offset:offset + 16].hex()}")


if __name__ == "__main__":
    unittest.main()
