"""A stand-in for KWin's scripting interface, for the cases a real KWin does
not produce on demand. Runs under the Python that has python3-gi:

    kwin_stand_in.py BEHAVIOUR LOG

It owns org.kde.KWin on the session bus, writes "ready" to standard output,
logs each call it gets to the file LOG ("load NAME", "run FILE-EXISTS",
"unload NAME", "file-left" when a loaded file outlives its unloading), and
ends on a line or end of input. BEHAVIOUR:

    silent      never answers loadScript
    no-answer   loads and runs the script, which never calls back
    problem     the script calls back with a problem of two lines
    taken       loadScript always answers -1: the name stays taken; each answer
                comes 0.7 s late, so that the run's time runs out while it
                waits for one
    busy        also holds the name a windows-list run holds while it works
    impostor    loads and runs the script; another program on the bus, not
                KWin, sends windows-list a window list of its own
"""

import os
import re
import sys

from gi.repository import Gio, GLib

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name='org.kde.kwin.Scripting'>
    <method name='loadScript'>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='i' direction='out'/>
    </method>
    <method name='unloadScript'>
      <arg type='s' direction='in'/><arg type='b' direction='out'/>
    </method>
  </interface>
  <interface name='org.kde.kwin.Script'><method name='run'/></interface>
</node>""").interfaces
TAKEN_ANSWER_DELAY_MS = 700


class StandIn:
    def __init__(self, behaviour, log_path):
        self.behaviour = behaviour
        self.log_path = log_path
        self.held = []  # calls never answered
        self.loaded_file = None

    def log(self, line):
        with open(self.log_path, "a") as log:
            log.write(line + "\n")

    def on_scripting(self, _bus, _sender, _path, _interface, method, parameters, invocation):
        if method == "loadScript":
            path, name = parameters.unpack()
            self.log(f"load {name}")
            if self.behaviour == "silent":
                self.held.append(invocation)
                return
            if self.behaviour == "taken":
                GLib.timeout_add(TAKEN_ANSWER_DELAY_MS, invocation.return_value,
                                 GLib.Variant("(i)", (-1,)))
                return
            self.loaded_file = path
            invocation.return_value(GLib.Variant("(i)", (0,)))
        else:
            (name,) = parameters.unpack()
            self.log(f"unload {name}")
            # KWin reads the file only while it runs the script: it must be gone by now.
            if self.loaded_file is not None and os.path.exists(self.loaded_file):
                self.log("file-left")
            invocation.return_value(GLib.Variant("(b)", (True,)))

    def on_run(self, bus, _sender, _path, _interface, _method, _parameters, invocation):
        exists = self.loaded_file is not None and os.path.exists(self.loaded_file)
        self.log(f"run {exists}")
        # Like KWin, it reads the script before it answers.
        first_line = open(self.loaded_file).readline() if exists else ""
        invocation.return_value(None)
        if self.behaviour == "impostor" and exists:
            caller = re.match(r'var caller = "([^"]+)";', first_line).group(1)
            impostor = Gio.DBusConnection.new_for_address_sync(
                os.environ["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            forged = [GLib.Variant("s", "Forged"), GLib.Variant("b", True),
                      GLib.Variant("b", False)]
            try:
                impostor.call_sync(caller, "/", "windows_list.KWinScript", "Windows",
                                   GLib.Variant("(avs)", (forged, "")), None,
                                   Gio.DBusCallFlags.NONE, 1000, None)
                self.log("forged list taken")
            except GLib.Error:
                self.log("forged list refused")
        if self.behaviour == "problem" and exists:
            caller = re.match(r'var caller = "([^"]+)";', first_line).group(1)
            bus.call(caller, "/", "windows_list.KWinScript", "Windows",
                     GLib.Variant("(avs)", ([], "TypeError: workspace.x is undefined\nat line 3")),
                     None, Gio.DBusCallFlags.NONE, 1000, None, None, None)


def main(behaviour, log_path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    stand_in = StandIn(behaviour, log_path)
    bus.register_object("/Scripting", INTERFACES[0], stand_in.on_scripting, None, None)
    bus.register_object("/0", INTERFACES[1], stand_in.on_run, None, None)
    names = ["org.kde.KWin"] + (["windows_list.KWinScript"] if behaviour == "busy" else [])
    for name in names:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "RequestName", GLib.Variant("(su)", (name, 4)),
                              None, Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            raise SystemExit(f"cannot own {name}")
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
