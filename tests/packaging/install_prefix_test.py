"""`cmake --install` writes only under its prefix (or DESTDIR), whatever
prefix the build was configured for, what it installs names the programs
where they were installed, and the README's docs are beside it.

Environment (set by CTest): BUILD_DIR (this build, configured and built).
"""

import os
import tempfile
import unittest
from pathlib import Path

from packages_test import readme_doc_links, tree_docs
from written_paths import outside, written_paths

BUILD_DIR = os.environ.get("BUILD_DIR", "")
SOURCE_DIR = Path(__file__).resolve().parents[2]  # the tree of this build
DOC_DIR = "share/doc/windows-list"


def desktop_entry_programs(root):
    """{(entry, key): program} for the programs the installed desktop entries run."""
    programs = {}
    for entry in Path(root).rglob("*.desktop"):
        for line in entry.read_text().splitlines():
            key, _, value = line.partition("=")
            if key in ("Exec", "TryExec"):
                programs[(str(entry.relative_to(root)), key)] = value.split()[0]
    return programs


class CMakeInstallPrefix(unittest.TestCase):
    def test_writes_only_under_the_prefix_given_and_names_its_programs(self):
        with tempfile.TemporaryDirectory() as scratch:
            prefix = Path(scratch, "prefix")
            env = dict(os.environ, TMPDIR=scratch)
            run, paths = written_paths(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)],
                                       env=env)
            self.assertEqual(run.returncode, 0, run.stderr)
            # And the list of what it installed, which cmake keeps in the build.
            self.assertEqual(outside(paths, prefix, scratch, "/dev",
                                     Path(BUILD_DIR, "install_manifest.txt")), [])
            self.assert_names_its_own_programs(prefix, prefix)
            self.assert_docs_beside_the_readme(prefix / DOC_DIR)
            # Once the companion is removed, desktops skip its autostart entry.
            self.assertIn(("etc/xdg/autostart/windows-list-idled.desktop", "TryExec"),
                          desktop_entry_programs(prefix))

    def test_into_a_destdir_writes_only_there_and_names_the_programs_as_installed(self):
        for prefix in ("/opt/windows-list", "/usr"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as scratch:
                destdir = Path(scratch, "staging")
                env = dict(os.environ, TMPDIR=scratch, DESTDIR=str(destdir))
                run, paths = written_paths(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                                           env=env)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(outside(paths, destdir, scratch, "/dev",
                                         Path(BUILD_DIR, "install_manifest.txt")), [])
                self.assert_names_its_own_programs(destdir, prefix)
                self.assert_docs_beside_the_readme(Path(f"{destdir}{prefix}", DOC_DIR))

    def assert_names_its_own_programs(self, root, prefix):
        programs = desktop_entry_programs(root)
        self.assertTrue(programs, "no desktop entry installed")
        for (entry, key), program in programs.items():
            with self.subTest(entry=entry, key=key):
                self.assertTrue(program.startswith(f"{str(prefix).rstrip('/')}/bin/"), program)
                on_disk = Path(program) if Path(root) == Path(prefix) else Path(f"{root}{program}")
                self.assertTrue(os.access(on_disk, os.X_OK), program)

    def assert_docs_beside_the_readme(self, doc_dir):
        """The tree's docs/*.md, as they are, in docs/ beside the README, which
        names none that is not there."""
        names = tree_docs(SOURCE_DIR)
        self.assertTrue(names, f"no docs/*.md in {SOURCE_DIR}")
        self.assertEqual(sorted(path.name for path in (doc_dir / "docs").iterdir()), names)
        for name in names:
            self.assertEqual((doc_dir / "docs" / name).read_bytes(),
                             (SOURCE_DIR / "docs" / name).read_bytes(), name)
        self.assertLessEqual(readme_doc_links((doc_dir / "README.md").read_text()), set(names))


if __name__ == "__main__":
    unittest.main()
