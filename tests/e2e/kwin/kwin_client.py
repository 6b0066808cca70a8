"""The tests' own hands on the fixture's KWin (5.27 or 6), through KWin scripts
of their own. Runs under the Python that has python3-gi (GLib's D-Bus and GTK):

    kwin_client.py list          prints, as JSON, every window KWin manages,
                                 top-most first, as KWin itself sees it
    kwin_client.py run SCRIPT    runs SCRIPT (JavaScript) in KWin once
    kwin_client.py x11-windows   keeps X11 windows of every kind open (needs
                                 DISPLAY): prints "ready" once KWin manages
                                 them all, ends on a line or end of input

Scripts given to `run` can use allWindows() and makeActive(window), which
hide how Plasma 5 and 6 name them.
"""

import json
import os
import sys
import tempfile

from gi.repository import Gio, GLib

NAME = "windows-list-test"  # not the program's own script name
TIMEOUT_MS = 5000

# Plasma 6 renamed clientList to windowList and activeClient to activeWindow.
PRELUDE = """
function allWindows() {
  return workspace.windowList ? workspace.windowList() : workspace.clientList();
}
function makeActive(w) {
  if (workspace.windowList) workspace.activeWindow = w; else workspace.activeClient = w;
}
"""

LIST_SCRIPT = """
var windows = allWindows().map(function (w) {
  return {caption: w.caption, active: w.active, minimized: w.minimized,
          stackingOrder: w.stackingOrder, pid: w.pid, normal: w.normalWindow,
          dialog: w.dialog, utility: w.utility};
});
windows.sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });
callDBus(CALLER, "/", "windows_list.Test", "Report", JSON.stringify(windows));
"""

REPORT_INTERFACE = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='windows_list.Test'><method name='Report'>"
    "<arg type='s' direction='in'/></method></interface></node>").interfaces[0]


def _scripting(bus, method, signature, arguments):
    return bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                         GLib.Variant(signature, arguments), None, Gio.DBusCallFlags.NONE,
                         TIMEOUT_MS, None).unpack()[0]


def run_script(bus, text):
    """Runs `text` in KWin; returns once KWin ran it (and unloaded it)."""
    fd, path = tempfile.mkstemp(prefix="kwin-test-", suffix=".js")
    try:
        os.write(fd, (PRELUDE + text).encode())
        os.close(fd)
        for _ in range(100):  # an earlier test script may still be on its way out
            number = _scripting(bus, "loadScript", "(ss)", (path, NAME))
            if number >= 0:
                break
            _scripting(bus, "unloadScript", "(s)", (NAME,))
        else:
            raise RuntimeError("KWin keeps the test script loaded")
        try:
            _run_loaded(bus, number)
        finally:
            _scripting(bus, "unloadScript", "(s)", (NAME,))
    finally:
        os.unlink(path)


def _run_loaded(bus, number):
    """Runs loaded script `number`, found where Plasma 6 or Plasma 5 puts it."""
    for path in (f"/Scripting/Script{number}", f"/{number}"):
        try:
            bus.call_sync("org.kde.KWin", path, "org.kde.kwin.Script", "run", None, None,
                          Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
            return
        except GLib.Error as error:
            if "UnknownObject" not in error.message:
                raise
    raise RuntimeError(f"KWin has no object of script {number}")


def list_windows(bus):
    answers = []

    def on_call(_connection, _sender, _path, _interface, _method, parameters, invocation):
        answers.append(json.loads(parameters.unpack()[0]))
        invocation.return_value(None)

    registration = bus.register_object("/", REPORT_INTERFACE, on_call, None, None)
    try:
        run_script(bus, LIST_SCRIPT.replace("CALLER", json.dumps(bus.get_unique_name())))
        context = GLib.MainContext.default()
        deadline = GLib.get_monotonic_time() + TIMEOUT_MS * 1000
        while not answers and GLib.get_monotonic_time() < deadline:
            context.iteration(False) or GLib.usleep(2000)
    finally:
        bus.unregister_object(registration)
    if not answers:
        raise RuntimeError("KWin's list script did not answer")
    return answers[0]


def x11_windows(bus):
    """Windows of every kind a desktop has; only some are a task switcher's."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, Gtk

    hint = Gdk.WindowTypeHint
    managed = [("X11 normal", hint.NORMAL), ("X11 dialog", hint.DIALOG),
               ("X11 utility", hint.UTILITY), ("X11 dock", hint.DOCK),
               ("X11 desktop", hint.DESKTOP), ("X11 notification", hint.NOTIFICATION),
               ("X11 splash", hint.SPLASHSCREEN), ("X11 toolbar", hint.TOOLBAR)]
    # Menus and tooltips are override-redirect windows, which KWin does not manage.
    unmanaged = [("X11 menu", hint.POPUP_MENU), ("X11 tooltip", hint.TOOLTIP)]
    windows = []
    for kind, kinds in ((Gtk.WindowType.TOPLEVEL, managed), (Gtk.WindowType.POPUP, unmanaged)):
        for title, type_hint in kinds:
            window = Gtk.Window(type=kind, title=title)
            window.set_type_hint(type_hint)
            window.set_default_size(120, 60)
            window.show()
            windows.append(window)

    def managed_all():
        mine = [w for w in list_windows(bus) if w["pid"] == os.getpid()]
        return len(mine) >= len(managed)

    deadline = GLib.get_monotonic_time() + 30_000_000
    while not managed_all():
        if GLib.get_monotonic_time() > deadline:
            raise RuntimeError("KWin did not manage the X11 windows")
        for _ in range(20):
            Gtk.main_iteration_do(False)
        GLib.usleep(20000)
    print("ready", flush=True)
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: Gtk.main_quit())
    Gtk.main()


def main(argv):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if argv[1] == "list":
        print(json.dumps(list_windows(bus)))
    elif argv[1] == "run":
        run_script(bus, argv[2])
    elif argv[1] == "x11-windows":
        x11_windows(bus)
    else:
        raise SystemExit(f"unknown command {argv[1]}")


if __name__ == "__main__":
    main(sys.argv)
