// Another program on the session bus that speaks for GNOME Shell: it tells the
// process PID a window list and an idle watch that fired, as the shell would,
// then takes the extension's bus name when the shell lets it go.
//
//   gjs -m impostor.js PID
//
// Prints "ready" once it has told, then waits for "quit".
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const bus = Gio.DBus.session;
const call = (method, args, type) => bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus', method, args, type ? new GLib.VariantType(type) : null,
    Gio.DBusCallFlags.NONE, 5000, null).deepUnpack();

const pid = Number(System.programArgs[0]);
const [names] = call('ListNames', null, '(as)');
const target = names.filter(name => name.startsWith(':')).find(name =>
    call('GetConnectionUnixProcessID', new GLib.Variant('(s)', [name]), '(u)')[0] === pid);
if (!target)
    throw new Error(`process ${pid} is not on the bus`);

bus.emit_signal(target, '/org/quorbelin/WindowsList1', 'org.quorbelin.WindowsList1', 'Changed',
    new GLib.Variant('(a(tsbb)bat)', [[[1, 'Forged', true, false]], true, [1]]));
bus.emit_signal(target, '/org/gnome/Mutter/IdleMonitor/Core', 'org.gnome.Mutter.IdleMonitor',
    'WatchFired', new GLib.Variant('(u)', [1]));
// In the queue for the name: the owner when the shell lets it go (2: replace
// no one, queue up).
call('RequestName', new GLib.Variant('(su)', ['org.quorbelin.WindowsList1', 0]), '(u)');
bus.flush_sync(null);

print('ready');
const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})});
input.read_line_utf8(null);
