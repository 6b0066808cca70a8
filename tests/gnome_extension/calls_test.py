"""The table of the GNOME Shell extension's calls (gnome-extension/calls.json)
against each built variant's source, and check-calls.js against the GNOME
Shell of this machine.

The source is read by name, not parsed: every `.name` that is neither the
extension's own (a method it defines, a field it sets) nor one of
JavaScript's own objects', every signal it connects, every module it imports
must be in the table, and everything the table lists must be in the source.
A call on a shell object whose name is also one of the extension's own
methods (destroy, list) would pass unseen: none is made today.

Environment (set by CTest): EXTENSION_BUILD (the folder of the built
variants, gnome-43/ and gnome-45/, with calls.json beside them).
"""

import json
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

EXTENSION_BUILD = Path(os.environ.get("EXTENSION_BUILD", ""))
SOURCE = Path(__file__).resolve().parents[2] / "gnome-extension"
UUID = "windows-list@quorbelin-drovenik"
VARIANTS = ("43", "45")

# Members of JavaScript's own objects (arrays, maps, sets) that the extension uses.
LANGUAGE = {"map", "push", "concat", "reverse", "every", "length", "has", "get", "set",
            "delete", "clear", "values", "keys", "size", "add"}


def strip(source):
    """The code of `source` with comments and the text of string literals
    blanked out (the code in a template literal's ${...} kept), and the string
    literals' texts."""
    code, strings = [], []
    at, depth = 0, []  # depth: for each open ${, the braces opened inside it
    while at < len(source):
        c = source[at]
        if source.startswith("//", at):
            at = source.find("\n", at)
            at = len(source) if at < 0 else at
        elif source.startswith("/*", at):
            at = source.index("*/", at) + 2
        elif c in "'\"" or c == "`" or (c == "}" and depth and depth[-1] == 0):
            if c == "}":
                depth.pop()
            quote = "`" if c in "`}" else c
            text = []
            at += 1
            while source[at] != quote and not (quote == "`" and source.startswith("${", at)):
                if source[at] == "\\":
                    text.append(source[at:at + 2])
                    at += 2
                else:
                    text.append(source[at])
                    at += 1
            strings.append("".join(text))
            code.append("''")
            if source.startswith("${", at):
                depth.append(0)
                at += 2
            else:
                at += 1
        else:
            if depth and c == "{":
                depth[-1] += 1
            elif depth and c == "}":
                depth[-1] -= 1
            code.append(c)
            at += 1
    return "".join(code), strings


def calls_of(source):
    """What a variant's source calls on others' objects, by kind: "members"
    (every .name not its own nor the language's), "signals" (connect()'s
    first argument), "imports" (ES import specifiers and legacy imports.*
    paths, with the names taken from imports.gi)."""
    code, _ = strip(source)
    own = set(re.findall(r"^\s*(?:static\s+|async\s+|get\s+|set\s+)*([A-Za-z_$][\w$]*)\s*"
                         r"\([^)]*\)\s*\{", code, re.MULTILINE))
    own |= set(re.findall(r"\bthis\.([A-Za-z_$][\w$]*)\s*=(?!=)", code))
    members = set(re.findall(r"(?<!\.)\.\s*([A-Za-z_$][\w$]*)", code))
    # connect('signal', …), on the object or through a helper of that name
    signals = set(re.findall(r"\bconnect\(\s*'([^']+)'", source))
    imports = set(re.findall(r"^import\s[^;]*?\sfrom\s+'([^']+)'", source, re.MULTILINE))
    legacy = re.findall(r"\bimports((?:\.[A-Za-z_$][\w$]*)+)", code)
    imports |= {f"imports{path}" for path in legacy}
    for names in re.findall(r"\{([^}]*)\}\s*=\s*imports\.gi\b", code):
        imports |= {f"imports.gi.{name.strip()}" for name in names.split(",")}
    paths = {name for path in legacy for name in path.split(".") if name}
    return {"members": members - own - LANGUAGE - paths, "signals": signals, "imports": imports}


def table_of(calls, variant):
    """What calls.json lists for `variant`, by the same kinds."""
    members, signals, imports = set(), set(), set()
    for call in calls:
        if variant not in call["variants"]:
            continue
        for key in ("methods", "fields", "exports", "defines", "unchecked"):
            members |= set(call.get(key, []))
        for member in call.get("members", []):
            members |= set(member.split("."))
        for prop in call.get("properties", []):
            members.add(prop.replace("-", "_"))
            signals.add(f"notify::{prop}")
        signals |= set(call.get("signals", [])) | set(call.get("emits", []))
        if "module" in call:
            # Imported for its exports; the others are reached through those.
            if "exports" in call:
                imports.add(call.get("imported_as", call["module"]))
        else:
            for name in call["gi"] if isinstance(call["gi"], list) else [call["gi"]]:
                space = name.split(".")[0]
                imports |= {f"gi://{space}", f"imports.gi.{space}"}
    return {"members": members, "signals": signals, "imports": imports}


def properties(calls):
    return {prop for call in calls for prop in call.get("properties", [])}


def built_source(variant):
    return (EXTENSION_BUILD / f"gnome-{variant}" / UUID / "extension.js").read_text()


def table():
    return json.loads((SOURCE / "calls.json").read_text())["calls"]


def not_in_table(source, calls, variant):
    """Per kind, what the source calls and the table lacks."""
    made, listed = calls_of(source), table_of(calls, variant)
    kinds = {"members": made["members"] - listed["members"],
             "signals": made["signals"] - listed["signals"],
             # Only those of its own form: the 45 variant's gi://, the legacy one's imports.*.
             "imports": {spec for spec in made["imports"] - listed["imports"]
                         if spec not in ("imports.gi", "imports.misc", "imports.ui")}}
    return {kind: names for kind, names in kinds.items() if names}


class CallsTable(unittest.TestCase):
    def test_holds_every_call_of_each_variant_and_names_none_it_does_not_make(self):
        calls = table()
        for variant in VARIANTS:
            with self.subTest(variant=variant):
                source = built_source(variant)
                self.assertEqual(not_in_table(source, calls, variant), {})
                # The other way: every name listed is in the source.
                code, strings = strip(source)
                words = set(re.findall(r"[A-Za-z_$][\w$]*", code))
                listed = table_of(calls, variant)
                for name in listed["members"]:
                    self.assertIn(name, words, f"calls.json lists {name}, which it never uses")
                for signal in listed["signals"] - {f"notify::{p}" for p in properties(calls)}:
                    self.assertIn(signal, strings, f"calls.json lists {signal}, never connected")
                used = calls_of(source)["imports"]
                for spec in listed["imports"]:
                    if spec.startswith(("resource:", "imports.misc", "imports.ui")):
                        self.assertIn(spec, used, f"calls.json lists {spec}, never imported")
                # And every module it reaches through those.
                for call in calls:
                    if variant in call["variants"] and "module" in call:
                        for name in call.get("defines", []) + call.get("emits", []):
                            self.assertIn(name, words | set(strings), call["module"])

    def test_a_call_the_table_lacks_is_found(self):
        # (what a newer source might add, what the comparison finds missing)
        additions = (
            ("window.get_frame_rect();", {"members": {"get_frame_rect"}}),
            ("window.connect('shown', () => {});", {"signals": {"shown"}}),
            ("this._handlers.push(connect('workspace-changed', onChange));",
             {"signals": {"workspace-changed"}}),
            ("global.display.connect('notify::n-monitors', () => {});",
             {"signals": {"notify::n-monitors"}}),
            ("const {x} = global.workspace_manager;", {"members": {"workspace_manager"}}),
            # In a comment or a string: not a call.
            ("// window.get_frame_rect()\nconst text = `${WINDOW_LIST_NAME}.not_a_call`;", {}),
            ("const name = `${global.stage_title}.Error`;", {"members": {"stage_title"}}),
        )
        calls = table()
        for variant in VARIANTS:
            source = built_source(variant)
            for addition, missing in additions:
                with self.subTest(variant=variant, addition=addition):
                    self.assertEqual(not_in_table(f"{source}\n{addition}\n", calls, variant),
                                     missing)
        imports = (("45", "import Clutter from 'gi://Clutter';", "gi://Clutter"),
                   ("45", "import * as Panel from 'resource:///org/gnome/shell/ui/panel.js';",
                    "resource:///org/gnome/shell/ui/panel.js"),
                   ("43", "const Panel = imports.ui.panel;", "imports.ui.panel"),
                   ("43", "const {Clutter} = imports.gi;", "imports.gi.Clutter"))
        for variant, addition, spec in imports:
            with self.subTest(variant=variant, addition=addition):
                self.assertEqual(not_in_table(f"{addition}\n{built_source(variant)}", calls,
                                              variant), {"imports": {spec}})


def check_calls(calls_path, variant, version):
    """check-calls.js against this machine's GNOME Shell, with the folders
    check-gnome-shell would give it."""
    folders = ":".join(str(path) for pattern in ("lib/gnome-shell", "lib/*/mutter-*")
                       for path in sorted(Path("/usr").glob(pattern)))
    run = subprocess.run(["gjs", str(SOURCE / "check-calls.js"), str(calls_path), variant,
                          version], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, GI_TYPELIB_PATH=folders, LD_LIBRARY_PATH=folders))
    return run.returncode, run.stdout.splitlines()


def shell_version():
    said = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    return said.split()[-1]


class CheckCalls(unittest.TestCase):
    def test_this_gnome_shell_has_every_call_of_the_legacy_variant_and_lacks_the_45_imports(self):
        version = shell_version()  # 43 on Debian 12
        for variant, expected in (
                ("43", (0, [])),
                ("45", (1, ["lacks: resource:///org/gnome/shell/extensions/extension.js",
                            "lacks: extensionManager of resource:///org/gnome/shell/ui/main.js"]))):
            with self.subTest(variant=variant):
                self.assertEqual(check_calls(SOURCE / "calls.json", variant, version), expected)

    def test_each_kind_of_call_is_found_there_or_missing(self):
        # Of each kind, one this GNOME Shell (43) has and one it lacks.
        cases = (
            ({"gi": "Meta.Window", "methods": ["get_title"]}, []),
            ({"gi": "Meta.Window", "methods": ["get_title_twice"]},
             ["Meta.Window.get_title_twice()"]),
            ({"gi": "Meta.Window", "properties": ["minimized", "squashed"]},
             ["Meta.Window:squashed"]),
            ({"gi": "Meta.Display", "signals": ["restacked", "unstacked"]},
             ["Meta.Display::unstacked"]),
            ({"gi": ["Mtk.Rectangle", "Meta.Rectangle"], "fields": ["width", "depth"]},
             ["Meta.Rectangle.depth"]),
            ({"gi": "Meta.Nothing", "methods": ["get_id"]}, ["Meta.Nothing"]),
            ({"gi": "Gio", "members": ["DBus.session", "DBus.nothing", "bus_own_a_name"]},
             ["Gio.DBus.nothing", "Gio.bus_own_a_name"]),
            ({"gi": "NoSuchNamespace", "members": ["x"]}, ["gi://NoSuchNamespace"]),
            ({"gi": "Shell.Global", "properties": ["display"], "methods": ["get_window_actors"]},
             []),
            ({"module": "resource:///org/gnome/shell/ui/main.js", "imported_as": "imports.ui.main",
              "exports": ["sessionMode", "noSuchThing"]},
             ["noSuchThing of resource:///org/gnome/shell/ui/main.js"]),
            # Not an ES module before GNOME Shell 45: nothing it has is exported.
            ({"module": "resource:///org/gnome/shell/ui/main.js", "exports": ["sessionMode"]},
             ["sessionMode of resource:///org/gnome/shell/ui/main.js"]),
            ({"module": "resource:///org/gnome/shell/ui/sessionMode.js",
              "defines": ["isLocked", "isLost"], "emits": ["updated", "downdated"]},
             ["isLost of resource:///org/gnome/shell/ui/sessionMode.js",
              "signal downdated of resource:///org/gnome/shell/ui/sessionMode.js"]),
            ({"module": "resource:///org/gnome/shell/ui/nowhere.js", "defines": ["x"]},
             ["resource:///org/gnome/shell/ui/nowhere.js"]),
            ({"gi": "Meta.Display", "methods": ["no_such_call"], "optional": True}, []),
        )
        version = shell_version()
        with tempfile.TemporaryDirectory() as folder:
            for call, lacks in cases:
                with self.subTest(call=call):
                    path = Path(folder, "calls.json")
                    path.write_text(json.dumps({"calls": [
                        {"variants": ["45"], "gi": "GLib", "members": ["idle_add"]},  # never empty
                        dict(call, variants=["45"])]}))
                    self.assertEqual(check_calls(path, "45", version),
                                     (1 if lacks else 0, [f"lacks: {what}" for what in lacks]))

    def test_libraries_of_another_version_are_not_checked(self):
        version = shell_version()
        other = f"{int(version.split('.')[0]) + 9}.0"
        self.assertEqual(check_calls(SOURCE / "calls.json", "45", other),
                         (2, [f"not checked: the GNOME Shell libraries found are of {version},"
                              f" not of {other}"]))


if __name__ == "__main__":
    unittest.main()
