// A stand-in for GNOME Shell on a private session bus: it owns org.gnome.Shell
// and either runs a built variant of windows-list's extension over a made-up
// desktop that changes on command (the variant for GNOME Shell 45 and later
// cannot run in the shell of this machine, nor can GNOME Shell 40 to 42 run
// here), or answers the window list call the way a wrong, broken or older
// extension would. Like the shell, it tells what it knows of the extension
// (org.gnome.Shell.Extensions.GetExtensionInfo) and its own version, and, when
// asked to, serves Mutter's idle monitor on the same connection. Below 42 it
// is the shell and Mutter of 40 and 41: no list_all_windows(), and no
// session-modes read (the extension is disabled while the screen is locked).
// An extension that throws from enable(), or that reports an error itself
// (Main.extensionManager.logExtensionError), is left in ERROR as the shell
// leaves it: logged once to standard error with logError, never enabled or
// disabled again.
//
//   gjs -m stub_shell.js extension EXTENSION_DIR   the variant in EXTENSION_DIR
//   gjs -m stub_shell.js previous                  the extension before windows
//                                                  were followed: GetWindows only
//   gjs -m stub_shell.js other-form                 GetWindows answers a(ss)
//   gjs -m stub_shell.js nothing                    no object at all
//   gjs -m stub_shell.js silent                     GetWindows never answers
// followed by any of
//   --info JSON         what GetExtensionInfo answers (numbers as doubles,
//                       strings as strings; default {}, the shell's answer for
//                       an extension it does not know; with `extension`: the
//                       state and folder of the running variant); "none": the
//                       stand-in serves no org.gnome.Shell.Extensions at all
//   --shell-version V   its ShellVersion and Config.PACKAGE_VERSION (default 43.9)
//   --extensions-off    UserExtensionsEnabled is false
//   --idle-monitor      serve org.gnome.Mutter.IdleMonitor: idle since the start
//
// Prints "ready" once it owns the names (and the extension is enabled), then
// takes commands, one a line, answering "done" to each:
//   enable, disable      the extension's, as gnome-extensions does
//   lock, unlock         the screen's
//   open NAME TITLE      a window on top, with the focus (TITLE: the rest of
//                        the line); open-unshown: one without content yet
//   show NAME            content for a window opened unshown
//   retitle NAME TITLE, raise NAME, focus NAME, minimise NAME, close NAME
//   input                the user's input, for the idle monitor
//   stall MS             the main loop stands still for MS milliseconds
//   break NAME METHOD    the window's METHOD (NAME "display": the display's)
//                        throws from now on, as a call a newer shell changed
//   handlers             answers the number of signal handlers connected to
//                        the made-up desktop and the session mode, instead
//                        of "done"
//   quit
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const PATH = '/org/quorbelin/WindowsList1';
const SHELL_PATH = '/org/gnome/Shell';
const IDLE_PATH = '/org/gnome/Mutter/IdleMonitor/Core';
const UUID = 'windows-list@quorbelin-drovenik';
const [mode, ...rest] = System.programArgs;
// GNOME Shell 42 brought session-modes and Mutter 42 list_all_windows().
const FIRST_WITH_SESSION_MODES = 42;
const extensionDir = mode === 'extension' ? rest.shift() : null;
const options = {info: '{}', shellVersion: '43.9', extensionsOff: false, idleMonitor: false};
while (rest.length > 0) {
    const option = rest.shift();
    if (option === '--info')
        options.info = rest.shift();
    else if (option === '--shell-version')
        options.shellVersion = rest.shift();
    else if (option === '--extensions-off')
        options.extensionsOff = true;
    else if (option === '--idle-monitor')
        options.idleMonitor = true;
    else
        throw new Error(`unknown option ${option}`);
}
const shellMajor = parseInt(options.shellVersion, 10);

// GObject's signals as far as the extension uses them: handlers must be
// disconnected by the id connect gave, once.
class Signals {
    constructor() {
        this._handlers = new Map();
        this._nextHandler = 1;
    }

    connect(name, callback) {
        const id = this._nextHandler++;
        this._handlers.set(id, {name, callback});
        return id;
    }

    disconnect(id) {
        if (!this._handlers.delete(id))
            throw new Error(`no handler ${id} to disconnect`);
    }

    // A handler disconnected while the signal is emitted is not called.
    emit(name, ...args) {
        for (const [id, {name: signal, callback}] of [...this._handlers]) {
            if (signal === name && this._handlers.has(id))
                callback(this, ...args);
        }
    }

    get handlerCount() {
        return this._handlers.size;
    }
}

// Every window ever made, closed ones too: none may keep a handler.
const madeUp = [];
class MadeUpWindow extends Signals {
    constructor(title, {minimized = false, overrideRedirect = false, size = 100} = {}) {
        super();
        this._id = 1000 + madeUp.push(this);
        this.title = title;
        this.minimized = minimized;
        this._overrideRedirect = overrideRedirect;
        this.size = size;
    }

    get_id() {
        return this._id;
    }

    get_title() {
        return this.title;
    }

    is_override_redirect() {
        return this._overrideRedirect;
    }

    get_buffer_rect() {
        return {x: 0, y: 0, width: this.size, height: this.size};
    }
}

// Bottom to top, as Mutter keeps them; list_all_windows() gives no order.
const stacking = [
    new MadeUpWindow('Bottom'),
    new MadeUpWindow('Minimised', {minimized: true}),
    new MadeUpWindow('Tooltip', {overrideRedirect: true}),
    new MadeUpWindow('Never shown', {size: 0}),
    new MadeUpWindow(null),
    new MadeUpWindow('Top'),
];
const named = new Map();

class MadeUpDisplay extends Signals {
    constructor() {
        super();
        this.focus_window = stacking[stacking.length - 1];
        if (shellMajor < FIRST_WITH_SESSION_MODES)
            this.list_all_windows = undefined;
    }

    list_all_windows() {
        return [...stacking].reverse();
    }

    sort_windows_by_stacking(windows) {
        return [...windows].sort((a, b) => stacking.indexOf(a) - stacking.indexOf(b));
    }

    focus(window) {
        this.focus_window = window;
        this.emit('notify::focus-window');
    }

    // Mutter tells a new stacking order only before the next frame.
    restacked() {
        GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
            this.emit('restacked');
            return GLib.SOURCE_REMOVE;
        });
    }
}
globalThis.global = {
    display: new MadeUpDisplay(),
    // One actor for each managed window, as the shell gives them.
    get_window_actors: () => stacking.map(window => ({get_meta_window: () => window})),
};

// GNOME Shell's session mode, as far as the legacy variant reads it.
class SessionMode extends Signals {
    constructor() {
        super();
        this.isLocked = false;
    }
}
const sessionMode = new SessionMode();

// The made-up desktop's changes, as Mutter makes and tells them.
const changes = {
    open(name, title, size = 100) {
        const window = new MadeUpWindow(title, {size});
        named.set(name, window);
        stacking.push(window);
        global.display.emit('window-created', window);
        global.display.focus(window);
        global.display.restacked();
    },
    'open-unshown': (name, title) => changes.open(name, title, 0),
    show(name) {
        named.get(name).size = 100;
        named.get(name).emit('size-changed');
    },
    retitle(name, title) {
        named.get(name).title = title;
        named.get(name).emit('notify::title');
    },
    raise(name) {
        const window = named.get(name);
        stacking.splice(stacking.indexOf(window), 1);
        stacking.push(window);
        window.emit('raised');
        global.display.restacked();
    },
    focus: name => global.display.focus(named.get(name)),
    minimise(name) {
        named.get(name).minimized = true;
        named.get(name).emit('notify::minimized');
    },
    close(name) {
        const window = named.get(name);
        named.delete(name);
        stacking.splice(stacking.indexOf(window), 1);
        if (global.display.focus_window === window)
            global.display.focus(null);
        window.emit('unmanaged');
        global.display.restacked();
    },
};

// The 45 variant imports the shell's Extension class and Main from resources
// only the shell has: a copy of it imports these stand-ins instead.
const SHELL_MODULES = {
    'resource:///org/gnome/shell/extensions/extension.js':
        'export class Extension { constructor(metadata) { this.metadata = metadata; } }\n',
    'resource:///org/gnome/shell/ui/main.js':
        'export const extensionManager = globalThis.stubExtensionManager;\n',
};

async function loadModernVariant(dir) {
    const copy = GLib.dir_make_tmp('stub-shell-XXXXXX');
    const write = (name, text) => GLib.file_set_contents(`${copy}/${name}`, text);
    const [, source] = GLib.file_get_contents(`${dir}/extension.js`);
    let text = new TextDecoder().decode(source);
    for (const [index, [shellImport, standIn]] of Object.entries(SHELL_MODULES).entries()) {
        if (!text.includes(shellImport))
            throw new Error(`${dir}/extension.js does not import ${shellImport}`);
        write(`shell_module_${index}.js`, standIn);
        text = text.replace(shellImport, `./shell_module_${index}.js`);
    }
    write('extension.js', text);
    const module = await import(`file://${copy}/extension.js`);
    return new module.default({uuid: UUID, path: dir});
}

// The legacy variant imports the shell's Main and Config: stand-ins of them
// come first on the search path.
function loadLegacyVariant(dir) {
    const shell = GLib.dir_make_tmp('stub-shell-XXXXXX');
    for (const folder of ['misc', 'ui'])
        GLib.mkdir_with_parents(`${shell}/${folder}`, 0o700);
    GLib.file_set_contents(`${shell}/misc/config.js`,
        `var PACKAGE_VERSION = ${JSON.stringify(options.shellVersion)};\n`);
    GLib.file_set_contents(`${shell}/ui/main.js`,
        'var sessionMode = null;\nvar extensionManager = null;\n');
    imports.searchPath.unshift(shell, dir);
    imports.ui.main.sessionMode = sessionMode;
    imports.ui.main.extensionManager = manager;
    return imports.extension.init();
}

async function loadExtension(dir) {
    const [, metadata] = GLib.file_get_contents(`${dir}/metadata.json`);
    const versions = JSON.parse(new TextDecoder().decode(metadata))['shell-version'];
    if (Number(versions[0]) >= 45)
        return loadModernVariant(dir);
    return loadLegacyVariant(dir);
}

function exportBroken(silent) {
    const signature = silent ? 'a(sbb)' : 'a(ss)';
    const xml = `<node><interface name="org.quorbelin.WindowsList1"><method name="GetWindows">
        <arg name="windows" type="${signature}" direction="out"/></method></interface></node>`;
    const exported = Gio.DBusExportedObject.wrapJSObject(xml, {
        GetWindowsAsync(_parameters, _invocation) {
            if (!silent)
                _invocation.return_value(new GLib.Variant('(a(ss))', [[['Title', 'x']]]));
        },
    });
    exported.export(Gio.DBus.session, PATH);
}

// The extension of the release before followers: GetWindows alone, the list
// read anew at each call, and no name of its own.
function exportPrevious() {
    const xml = `<node><interface name="org.quorbelin.WindowsList1"><method name="GetWindows">
        <arg name="windows" type="a(sbb)" direction="out"/></method></interface></node>`;
    const exported = Gio.DBusExportedObject.wrapJSObject(xml, {
        GetWindows() {
            const shown = global.display.list_all_windows().filter(window =>
                !window.is_override_redirect() && window.get_buffer_rect().width > 0);
            return global.display.sort_windows_by_stacking(shown).reverse().map(window =>
                [window.get_title() ?? '', window === global.display.focus_window,
                    window.minimized]);
        },
    });
    exported.export(Gio.DBus.session, PATH);
}

// Mutter's idle monitor, as far as its D-Bus interface goes: idle since the
// last `input` (or the start); an idle watch fires each time the idle time
// reaches its interval, a user-active watch once, at the next input. Each
// WatchFired goes to the watch's owner alone.
const IDLE_XML = `<node><interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg name="idletime" direction="out" type="t"/></method>
    <method name="AddIdleWatch"><arg name="interval" direction="in" type="t"/>
        <arg name="id" direction="out" type="u"/></method>
    <method name="AddUserActiveWatch"><arg name="id" direction="out" type="u"/></method>
    <method name="RemoveWatch"><arg name="id" direction="in" type="u"/></method>
    <signal name="WatchFired"><arg name="id" type="u"/></signal></interface></node>`;

class IdleMonitor {
    constructor() {
        this._lastInput = GLib.get_monotonic_time();
        this._watches = new Map();  // id -> {owner, interval (0: user active), source}
        this._nextWatch = 1;
        this._exported = Gio.DBusExportedObject.wrapJSObject(IDLE_XML, this);
        this._exported.export(Gio.DBus.session, IDLE_PATH);
    }

    GetIdletime() {
        return Math.floor((GLib.get_monotonic_time() - this._lastInput) / 1000);
    }

    AddIdleWatchAsync([interval], invocation) {
        const id = this._add(invocation.get_sender(), interval);
        this._arm(id);
        invocation.return_value(new GLib.Variant('(u)', [id]));
    }

    AddUserActiveWatchAsync(_parameters, invocation) {
        invocation.return_value(new GLib.Variant('(u)', [this._add(invocation.get_sender(), 0)]));
    }

    RemoveWatch(id) {
        this._remove(id);
    }

    input() {
        this._lastInput = GLib.get_monotonic_time();
        for (const [id, watch] of [...this._watches]) {
            if (watch.interval === 0) {
                this._fire(id);
                this._remove(id);
            } else {
                this._arm(id);
            }
        }
    }

    _add(owner, interval) {
        const id = this._nextWatch++;
        this._watches.set(id, {owner, interval, source: 0});
        return id;
    }

    _arm(id) {
        const watch = this._watches.get(id);
        if (watch.source)
            GLib.source_remove(watch.source);
        const left = Math.max(0, watch.interval - this.GetIdletime());
        watch.source = GLib.timeout_add(GLib.PRIORITY_DEFAULT, left, () => {
            watch.source = 0;
            this._fire(id);
            return GLib.SOURCE_REMOVE;
        });
    }

    _remove(id) {
        const watch = this._watches.get(id);
        if (watch?.source)
            GLib.source_remove(watch.source);
        this._watches.delete(id);
    }

    _fire(id) {
        Gio.DBus.session.emit_signal(this._watches.get(id).owner, IDLE_PATH,
            'org.gnome.Mutter.IdleMonitor', 'WatchFired', new GLib.Variant('(u)', [id]));
    }
}

// What GNOME Shell's extension manager does with the extension: enables it
// while it is switched on, except, before session-modes, while the screen is
// locked. It tells the extension before anyone else hears of a lock or unlock.
// An extension in ERROR it leaves alone, as the shell does.
const manager = {
    switchedOn: true,
    state: 'disabled',  // or 'enabled', 'error'
    error: '',
    sync() {
        if (this.state === 'error')
            return;
        const allowed = this.switchedOn &&
            !(sessionMode.isLocked && shellMajor < FIRST_WITH_SESSION_MODES);
        if (allowed === (this.state === 'enabled'))
            return;
        try {
            extension[allowed ? 'enable' : 'disable']();
            this.state = allowed ? 'enabled' : 'disabled';
        } catch (error) {
            this.logExtensionError(UUID, error);
        }
    },
    // As the shell's: the error's text (with its name from GNOME Shell 48
    // on), and logError's one entry in the journal.
    logExtensionError(uuid, error) {
        if (uuid !== UUID)
            throw new Error(`logExtensionError for ${uuid}`);
        this.state = 'error';
        this.error = shellMajor >= 48 ? `${error}` : error.message;
        logError(error, `Extension ${uuid}`);
    },
};
globalThis.stubExtensionManager = manager;

// ExtensionState: 1 ENABLED, 2 DISABLED, 3 ERROR.
function extensionInfo() {
    if (extensionDir) {
        const state = {enabled: 1, disabled: 2, error: 3}[manager.state];
        return {uuid: UUID, state, path: extensionDir, error: manager.error};
    }
    return JSON.parse(options.info);
}

const SHELL_XML = `<node><interface name="org.gnome.Shell">
    <property name="ShellVersion" type="s" access="read"/></interface></node>`;
const EXTENSIONS_XML = `<node><interface name="org.gnome.Shell.Extensions">
    <method name="GetExtensionInfo"><arg type="s" direction="in" name="uuid"/>
        <arg type="a{sv}" direction="out" name="info"/></method>
    <property name="UserExtensionsEnabled" type="b" access="read"/></interface></node>`;

// Kept for as long as the stand-in runs, out of the garbage collector's reach.
const exportedShell = [];

function exportShellObject(xml, object) {
    const exported = Gio.DBusExportedObject.wrapJSObject(xml, object);
    exported.export(Gio.DBus.session, SHELL_PATH);
    exportedShell.push(exported);
}

function exportShell() {
    exportShellObject(SHELL_XML, {ShellVersion: options.shellVersion});
    if (options.info === 'none')
        return;
    exportShellObject(EXTENSIONS_XML, {
        UserExtensionsEnabled: !options.extensionsOff,
        GetExtensionInfo(uuid) {
            const info = uuid === UUID ? extensionInfo() : {};
            return Object.fromEntries(Object.entries(info).map(([key, value]) =>
                [key, new GLib.Variant(typeof value === 'number' ? 'd' : 's', value)]));
        },
    });
}

function ownName(name) {
    const [reply] = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus', 'RequestName', new GLib.Variant('(su)', [name, 4]),
        new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 5000, null).deepUnpack();
    if (reply !== 1)
        throw new Error(`${name} is taken`);
}

const loop = new GLib.MainLoop(null, false);
let extension = null;
exportShell();
const idleMonitor = options.idleMonitor ? new IdleMonitor() : null;
if (mode === 'extension') {
    extension = await loadExtension(extensionDir);
    manager.sync();
} else if (mode === 'previous') {
    exportPrevious();
} else if (mode === 'other-form' || mode === 'silent') {
    exportBroken(mode === 'silent');
} else if (mode !== 'nothing') {
    throw new Error(`unknown mode ${mode}`);
}
ownName('org.gnome.Shell');
if (idleMonitor)
    ownName('org.gnome.Mutter.IdleMonitor');

function obey(line) {
    const [command, name, ...words] = line.split(' ');
    if (command === 'enable' || command === 'disable') {
        manager.switchedOn = command === 'enable';
        manager.sync();
    } else if (command === 'lock' || command === 'unlock') {
        sessionMode.isLocked = command === 'lock';
        manager.sync();
        sessionMode.emit('updated');
    } else if (command === 'input') {
        idleMonitor.input();
    } else if (command === 'stall') {
        GLib.usleep(Number(name) * 1000);
    } else if (command === 'break') {
        const target = name === 'display' ? global.display : named.get(name);
        const [method] = words;
        target[method] = () => {
            throw new Error(`${method}() is not what this shell offers`);
        };
    } else if (command === 'handlers') {
        return String(madeUp.concat([global.display, sessionMode]).reduce(
            (count, holder) => count + holder.handlerCount, 0));
    } else if (command in changes) {
        changes[command](name, words.join(' '));
    } else {
        throw new Error(`unknown command ${line}`);
    }
}

const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})});
function onLine(_stream, result) {
    const [line] = input.read_line_finish_utf8(result);
    if (line === null || line === 'quit') {
        loop.quit();
        return;
    }
    try {
        print(obey(line) ?? 'done');
    } catch (error) {
        logError(error, line);
        System.exit(2);
    }
    input.read_line_async(GLib.PRIORITY_DEFAULT, null, onLine);
}
print('ready');
input.read_line_async(GLib.PRIORITY_DEFAULT, null, onLine);
loop.run();
