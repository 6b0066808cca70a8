#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into seeds/TARGET/: a few small
inputs each that the program reads in full, from which libFuzzer starts.
Run it again (with Debian's /usr/bin/python3, which has python3-gi) after a
change of what a target reads.
"""

import sys
from pathlib import Path

from gi.repository import Gio, GLib

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "e2e" / "hostile"))
from hostile_compositor import (FIRST_HANDLE, MANAGER_INTERFACE, array,  # noqa: E402
                                callback_done, global_event, message, string, toplevel, uint)

MANAGER = 4  # the program's ids: registry 2, its round trip 3, the manager 4, ...


def title_text():
    euros = "\u20ac" * 100
    return {
        "utf8": b"\0Notes \xe2\x80\x94 draft",
        "utf8-invalid": b"\0a\xff\xc0\xafb\xed\xa0\x80",
        "utf8-long": b"\0" + euros.encode(),
        "latin1": b"\1Caf\xe9 Z\xfcrich",
        "compound": b"\2Plain\x1b-A\xe9 text\x1b$(B\x30\x21\x1b(Bcd\x9b1]x\x9b]",
        "line-breaks": b"\0one\ntwo\r\nthree",
    }


def wayland_conversation():
    registry = global_event(1, b"wl_seat", 7) + global_event(2, MANAGER_INTERFACE, 3) + callback_done(3)
    a, b, c = FIRST_HANDLE, FIRST_HANDLE + 1, FIRST_HANDLE + 2
    return {
        "desktop": registry + toplevel(MANAGER, a, b"Editor", [0, 2])
        + toplevel(MANAGER, b, b"Bad \xff byte") + callback_done(5),
        "closed-and-late": registry + toplevel(MANAGER, a, b"Gone") + message(a, 6)
        + message(MANAGER, 0, uint(b)) + message(b, 0, string(b"Late")) + callback_done(5)
        + message(b, 5) + callback_done(6),
        "repeated-handle": registry + toplevel(MANAGER, a, b"Old") + toplevel(MANAGER, c, b"Other")
        + toplevel(MANAGER, a, b"New", [2]) + callback_done(5),
        "no-window-list": global_event(1, b"wl_seat", 7) + callback_done(3),
        "error": registry + message(1, 0, uint(MANAGER) + uint(0) + string(b"no")),
    }


def cosmic_conversation():
    """COSMIC's two lists. The program's ids: registry 2, its round trip 3,
    the ext list 4, COSMIC's information 5, the next round trip 6, then
    COSMIC's object of each window as it is announced, from 7."""
    registry = (global_event(1, b"ext_foreign_toplevel_list_v1", 1)
                + global_event(2, b"zcosmic_toplevel_info_v1", 3) + callback_done(3))

    def handle(number, title, states, done=True):
        ext, cosmic = FIRST_HANDLE + number, 7 + number
        return (message(4, 0, uint(ext)) + message(ext, 4, string(b"id-%d" % number))
                + message(ext, 2, string(title)) + message(ext, 1)
                + message(cosmic, 8, uint(4 * len(states)) + b"".join(uint(s) for s in states))
                + (message(ext, 1) if done else b""))

    return {
        "cosmic-desktop": registry + handle(0, b"Files", [2, 0]) + handle(1, b"Bad \xff", [1])
        + callback_done(6),
        # The states arrive after the answer to the round trip, as cosmic-comp sends them.
        "cosmic-late-state": registry + handle(0, b"Files", [2], done=False) + callback_done(6)
        + message(FIRST_HANDLE, 1) + message(FIRST_HANDLE, 2, string(b"Renamed")),
        "cosmic-closed": registry + handle(0, b"Gone", [], done=False) + message(FIRST_HANDLE, 0)
        + callback_done(6),
        "cosmic-version-1": global_event(1, b"ext_foreign_toplevel_list_v1", 1)
        + global_event(2, b"zcosmic_toplevel_info_v1", 1) + callback_done(3),
    }


def plasma_windows(first, windows):
    """What KWin sends the window objects the program made, from `first` on:
    (title, state bits, gone) each."""
    events = b""
    for n, (title, state, gone) in enumerate(windows):
        events += (message(first + n, 0, string(title)) + message(first + n, 2, uint(state))
                   + message(first + n, 6))
        if gone:
            events += message(first + n, 5)
    return events


def kwin_window_management():
    """KWin's window-management protocol: by uuid (v18: the stacking order's
    answer is object 5, its round trip 6, the windows 7 on) and by internal
    id (v16, bound at 11: the round trip 5, the windows 6 on)."""
    def registry(version):
        return (global_event(1, b"wl_seat", 7)
                + global_event(2, b"org_kde_plasma_window_management", version) + callback_done(3))
    normal, active, switcher_skipped = 0x8900, 0x8901, 0x48900
    windows = [(b"Top", active, False), (b"Bad \xff byte", normal, False),
               (b"Skips", switcher_skipped, False), (b"Gone", normal, True)]
    by_uuid = b"".join(message(5, 0, string(b"{%d}" % n)) for n in range(4, 0, -1))
    return {
        "kwin-by-uuid": registry(18) + message(MANAGER, 4, uint(1) + string(b"{1}")) + by_uuid
        + message(5, 1) + callback_done(6) + plasma_windows(7, windows) + callback_done(11),
        "kwin-by-id": registry(16) + message(MANAGER, 2, array([4, 3, 2, 1])) + callback_done(5)
        + plasma_windows(6, windows) + callback_done(10),
        "kwin-too-old": registry(10),
    }


def companion_rows():
    """What windows-list-idled passes on after its first words."""
    return {
        "rows": b"0 6 Editor\n1 10 Bad \xff byte\n0 0 \nend\n",
        "no-rows": b"end\n",
        "unavailable": b"unavailable\n",
    }


def dbus(message_, body):
    message_.set_serial(1)
    message_.set_body(body)
    return bytes(message_.to_blob(Gio.DBusCapabilityFlags.NONE))


def kwin_answer():
    def call(windows, problem=""):
        variants = [GLib.Variant(kind, value) for kind, value in windows]
        return dbus(Gio.DBusMessage.new_method_call(":1.1", "/WindowsList", "org.quorbelin.WindowsList1", "Windows"),
                    GLib.Variant("(avs)", (variants, problem)))
    return {
        "windows": call([("s", "Editor"), ("b", True), ("b", False),
                         ("s", "Minimised \u2014 notes"), ("b", False), ("b", True)]),
        "empty": call([]),
        "problem": call([], "TypeError: workspace.clientList is not a function\nline 2"),
        "malformed": call([("s", "Editor"), ("b", True)]),
    }


def gnome_answer():
    def reply(body):
        call = Gio.DBusMessage.new_method_call("org.gnome.Shell", "/org/quorbelin/WindowsList1",
                                               "org.quorbelin.WindowsList1", "GetWindows")
        call.set_serial(1)
        return dbus(Gio.DBusMessage.new_method_reply(call), body)
    return {
        "windows": reply(GLib.Variant("(a(sbb))", ([("Editor", True, False), ("Mail", False, True),
                                                      ("a\nb", False, False)],))),
        "empty": reply(GLib.Variant("(a(sbb))", ([],))),
        "other-answer": reply(GLib.Variant("(s)", ("not a list",))),
    }


def gnome_follow():
    """The extension's answer to Follow, then its Changed signals."""
    call = Gio.DBusMessage.new_method_call("org.gnome.Shell", "/org/quorbelin/WindowsList1",
                                           "org.quorbelin.WindowsList1", "Follow")
    call.set_serial(1)
    whole = dbus(Gio.DBusMessage.new_method_reply(call), GLib.Variant(
        "(a(tsbb))", ([(7, "Editor", True, False), (5, "Mail", False, True)],)))

    def changed(windows, order=None):
        return dbus(Gio.DBusMessage.new_signal("/org/quorbelin/WindowsList1",
                                               "org.quorbelin.WindowsList1", "Changed"),
                    GLib.Variant("(a(tsbb)bat)", (windows, order is not None, order or [])))
    return {
        "follow-then-changes": whole + changed([(7, "Editor - saved", False, False)])
        + changed([(9, "New \u2014 a\nb", True, False)], [9, 7, 5]) + changed([], [5, 9]),
        "unknown-window": whole + changed([(3, "Stranger", False, False)]),
        "empty": dbus(Gio.DBusMessage.new_method_reply(call), GLib.Variant("(a(tsbb))", ([],))),
    }


def main():
    for target, seeds in [("title_text_fuzz", title_text()),
                          ("wayland_conversation_fuzz",
                           {**wayland_conversation(), **cosmic_conversation(),
                            **kwin_window_management()}),
                          ("kwin_answer_fuzz", kwin_answer()),
                          ("companion_fuzz", {**kwin_window_management(), **companion_rows()}),
                          ("gnome_answer_fuzz", gnome_answer()),
                          ("gnome_follow_fuzz", gnome_follow())]:
        folder = HERE / "seeds" / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
