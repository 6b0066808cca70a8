// Input for the GNOME Shell end-to-end tests, through Mutter's remote desktop
// service: the shell counts it as the user's (idle time, key presses reaching
// the focused window). The session lives as long as this program, which reads
// one command a line and answers each with "done" once Mutter took the input:
//   key    presses and releases Shift
//   move   moves the pointer a little
//   quit   ends the session (as does the end of input)
// Run with gjs; "ready" comes first.
const {Gio, GLib} = imports.gi;

const SERVICE = 'org.gnome.Mutter.RemoteDesktop';
const SESSION = 'org.gnome.Mutter.RemoteDesktop.Session';
const LEFT_SHIFT = 42;  // evdev code: types nothing into the window

function call(path, iface, method, args = null, replyType = null) {
    return Gio.DBus.session.call_sync(SERVICE, path, iface, method, args,
        replyType && new GLib.VariantType(replyType), Gio.DBusCallFlags.NONE, 10000, null);
}

const [session] = call('/org/gnome/Mutter/RemoteDesktop', SERVICE, 'CreateSession', null,
    '(o)').deepUnpack();
call(session, SESSION, 'Start');

const commands = {
    key() {
        for (const pressed of [true, false]) {
            call(session, SESSION, 'NotifyKeyboardKeycode',
                new GLib.Variant('(ub)', [LEFT_SHIFT, pressed]));
        }
    },
    move() {
        call(session, SESSION, 'NotifyPointerMotionRelative', new GLib.Variant('(dd)', [5.0, 3.0]));
    },
};

// The seat gets its keyboard with the first key: clients see it from now on.
commands.key();

const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})});
print('ready');
for (let [line] = input.read_line_utf8(null); line !== null && line !== 'quit';
    [line] = input.read_line_utf8(null)) {
    if (!(line in commands))
        throw new Error(`unknown command: ${line}`);
    commands[line]();
    print('done');
}
call(session, SESSION, 'Stop');
