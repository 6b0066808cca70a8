"""The link checker of the README and docs/: GitHub's heading anchors, and the
links it must catch or leave alone, on small Markdown trees of its own."""

import io
import runpy
import tempfile
import types
import unittest
from contextlib import redirect_stdout
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check-doc-links.py"
check = types.SimpleNamespace(**runpy.run_path(str(SCRIPT)))


class Anchors(unittest.TestCase):
    def test_headings_spelled_as_github_spells_them(self):
        cases = [
            ("Granted: KWin's window-management protocol", "granted-kwins-window-management-protocol"),
            ("Standard output closed (Linux)", "standard-output-closed-linux"),
            ("windows-list-idled, the companion", "windows-list-idled-the-companion"),
            ("`ext_foreign_toplevel_list_v1` alone", "ext_foreign_toplevel_list_v1-alone"),
            ("GNOME Shell 40 to 44: every call", "gnome-shell-40-to-44-every-call"),
            ("A [linked](other.md#x) **bold** heading", "a-linked-bold-heading"),
            ("Débuts and émigrés", "débuts-and-émigrés"),
            ("Two  spaces", "two--spaces"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(check.slug(heading), anchor)

    def test_repeated_headings_are_numbered_and_code_blocks_give_none(self):
        text = "# Notes\n\n## Notes\n\n```sh\n# not a heading\n```\n\n### Notes ###\n"
        self.assertEqual(check.anchors(text), {"notes", "notes-1", "notes-2"})


class Links(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            out = io.StringIO()
            with redirect_stdout(out):
                status = check.main([], root)
            return status, out.getvalue()

    def test_links_that_resolve_pass(self):
        status, out = self.run_on({
            "README.md": "See [the guide](docs/guide.md#set-up-once), [a section\n"
                         "that wraps](#the-end) and [the web](https://example.org/#x).\n\n"
                         "[ref]: docs/guide.md#set-up-once\n\n## The end\n",
            "docs/guide.md": "# Guide\n\n## Set-up, once\n\nBack to the [README](../README.md#the-end).\n",
        })
        self.assertEqual(status, 0, out)

    def test_broken_links_are_each_named_with_their_line(self):
        status, out = self.run_on({
            "README.md": "# Top\n\n[gone](docs/gone.md)\n[no heading](docs/guide.md#missing)\n"
                         "[no anchor here](#nowhere)\n[the source](src/main.cpp)\n"
                         "[ref]: docs/guide.md#also-missing\n",
            "docs/guide.md": "# Guide\n\n[an anchor into code](picture.svg#top)\n",
            "docs/picture.svg": "",
            "src/main.cpp": "",
        })
        self.assertEqual(status, 1)
        self.assertIn("README.md:3: (docs/gone.md): no such file", out)
        self.assertIn("README.md:4: (docs/guide.md#missing): no heading", out)
        self.assertIn("README.md:5: (#nowhere): no heading", out)
        self.assertIn("README.md:6: (src/main.cpp): leads outside the README and docs/", out)
        self.assertIn("README.md:7: (docs/guide.md#also-missing)", out)
        self.assertIn("guide.md:3: (picture.svg#top): an anchor into a file that is not Markdown", out)

    def test_links_inside_code_are_not_links(self):
        status, out = self.run_on({
            "README.md": "# Top\n\nRun `[x](nowhere.md)` or:\n\n```\n[y](gone.md)\n```\n",
        })
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
