"""The KWin script of windows-list run by gjs against stand-in `workspace`
objects, shaped as Plasma 6 and Plasma 5 offer theirs: the Plasma 6 branch has
no KWin here to run on.

Environment (set by CTest): KWIN_SCRIPT (src/platform/linux/kwin/list_windows.js).
"""

import json
import os
import subprocess
import unittest

SCRIPT = open(os.environ["KWIN_SCRIPT"]).read()

# Stand-in windows: only what is given differs from a normal, managed window.
STAND_IN = """
function window(caption, kind) {
  var w = {caption: caption, active: false, minimized: false, managed: true, deleted: false,
           skipSwitcher: false, normalWindow: false, dialog: false, utility: false, stackingOrder: -1};
  w[kind] = true;
  for (var i = 2; i < arguments.length; i++) Object.assign(w, arguments[i]);
  return w;
}
var calls = [];
function callDBus() { calls.push(Array.prototype.slice.call(arguments)); }
"""

# Bottom of the stack first, as Plasma 6's workspace.stackingOrder has them.
STACK = """[
  window("Desktop", "desktopWindow"),
  window("Editor", "normalWindow"),
  window("Save as", "dialog"),
  window("Panel", "dock"),
  window("Palette", "utility", {minimized: true}),
  window("Tooltip", "tooltip"),
  window("Popup", "normalWindow", {managed: false}),
  window("Closing", "normalWindow", {deleted: true}),
  window("Terminal", "normalWindow", {active: true}),
  window("Done", "notification"),
  window("Picker", "normalWindow", {skipSwitcher: true})
]"""

TOP_MOST_FIRST = [
    "Terminal", True, False,
    "Palette", False, True,
    "Save as", False, False,
    "Editor", False, False,
]

WORKSPACES = {
    # Plasma 6: no clientList; only the stacking order tells the order.
    "plasma 6": "var workspace = {stackingOrder: STACK, activeWindow: null,"
                " windowList: function () { return STACK.slice().reverse(); }};",
    # Plasma 5: clientList in its own order; each window's stackingOrder places it.
    "plasma 5": "STACK.forEach(function (w, i) { w.stackingOrder = i; });"
                "var workspace = {activeClient: null,"
                " clientList: function () { return [STACK[4], STACK[1], STACK[8], STACK[2],"
                " STACK[0], STACK[3], STACK[9], STACK[10]]; }};",
}


def run_script(workspace):
    program = (STAND_IN + f"var STACK = {STACK};\n" + workspace + "\n"
               + 'var caller = ":1.42";\n' + SCRIPT + "\nprint(JSON.stringify(calls));\n")
    done = subprocess.run(["gjs", "-c", program], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout.splitlines()[-1])


class KWinScript(unittest.TestCase):
    def test_windows_come_top_most_first_with_their_state(self):
        for plasma, workspace in WORKSPACES.items():
            with self.subTest(plasma=plasma):
                self.assertEqual(run_script(workspace),
                                 [[":1.42", "/", "windows_list.KWinScript", "Windows",
                                   TOP_MOST_FIRST, ""]])

    def test_a_workspace_it_cannot_read_is_reported_in_the_answer(self):
        [call] = run_script("var workspace = {};")
        self.assertEqual(call[:5], [":1.42", "/", "windows_list.KWinScript", "Windows", []])
        self.assertRegex(call[5], "TypeError")


if __name__ == "__main__":
    unittest.main()
