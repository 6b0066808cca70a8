// A stand-in for GNOME Shell on a private session bus: it owns org.gnome.Shell
// and either runs a built variant of windows-list's extension over a made-up
// desktop (the variant for GNOME Shell 45 and later cannot run in the shell of
// this machine), or answers the window list call the way a wrong or broken
// extension would. Like the shell, it tells what it knows of the extension
// (org.gnome.Shell.Extensions.GetExtensionInfo) and its own version.
//
//   gjs -m stub_shell.js extension EXTENSION_DIR   the variant in EXTENSION_DIR
//   gjs -m stub_shell.js other-form                 GetWindows answers a(ss)
//   gjs -m stub_shell.js nothing                    no object at all
//   gjs -m stub_shell.js silent                     GetWindows never answers
// followed by any of
//   --info JSON         what GetExtensionInfo answers (numbers as doubles,
//                       strings as strings; default {}, the shell's answer for
//                       an extension it does not know; with `extension`: the
//                       state and folder of the running variant); "none": the
//                       stand-in serves no org.gnome.Shell.Extensions at all
//   --shell-version V   its ShellVersion (default 43.9)
//   --extensions-off    UserExtensionsEnabled is false
//
// Prints "ready" once it owns the name (and the extension is enabled), then
// takes "enable", "disable" and "quit", one a line, answering "done".
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const PATH = '/org/quorbelin/WindowsList1';
const SHELL_PATH = '/org/gnome/Shell';
const UUID = 'windows-list@quorbelin-drovenik';
const [mode, ...rest] = System.programArgs;
const extensionDir = mode === 'extension' ? rest.shift() : null;
const options = {info: '{}', shellVersion: '43.9', extensionsOff: false};
while (rest.length > 0) {
    const option = rest.shift();
    if (option === '--info')
        options.info = rest.shift();
    else if (option === '--shell-version')
        options.shellVersion = rest.shift();
    else if (option === '--extensions-off')
        options.extensionsOff = true;
    else
        throw new Error(`unknown option ${option}`);
}

// Bottom to top, as Mutter keeps them; list_all_windows() gives no order.
function madeUpWindow(title, {focused = false, minimized = false, overrideRedirect = false,
    size = 100} = {}) {
    return {
        minimized,
        get_title: () => title,
        has_focus: () => focused,
        is_override_redirect: () => overrideRedirect,
        get_buffer_rect: () => ({x: 0, y: 0, width: size, height: size}),
    };
}
const stacking = [
    madeUpWindow('Bottom'),
    madeUpWindow('Minimised', {minimized: true}),
    madeUpWindow('Tooltip', {overrideRedirect: true}),
    madeUpWindow('Never shown', {size: 0}),
    madeUpWindow(null),
    madeUpWindow('Top', {focused: true}),
];
globalThis.global = {
    display: {
        list_all_windows: () => [...stacking].reverse(),
        sort_windows_by_stacking: windows =>
            [...windows].sort((a, b) => stacking.indexOf(a) - stacking.indexOf(b)),
    },
};

// The 45 variant imports the shell's Extension class from a resource only the
// shell has: a copy of it imports this stand-in instead.
async function loadModernVariant(dir) {
    const copy = GLib.dir_make_tmp('stub-shell-XXXXXX');
    const write = (name, text) => GLib.file_set_contents(`${copy}/${name}`, text);
    write('shell_extension.js',
        'export class Extension { constructor(metadata) { this.metadata = metadata; } }\n');
    const [, source] = GLib.file_get_contents(`${dir}/extension.js`);
    const text = new TextDecoder().decode(source);
    const shellImport = 'resource:///org/gnome/shell/extensions/extension.js';
    if (!text.includes(shellImport))
        throw new Error(`${dir}/extension.js does not import ${shellImport}`);
    write('extension.js', text.replace(shellImport, './shell_extension.js'));
    const module = await import(`file://${copy}/extension.js`);
    return new module.default({uuid: 'windows-list@quorbelin-drovenik', path: dir});
}

async function loadExtension(dir) {
    const [, metadata] = GLib.file_get_contents(`${dir}/metadata.json`);
    const versions = JSON.parse(new TextDecoder().decode(metadata))['shell-version'];
    if (Number(versions[0]) >= 45)
        return loadModernVariant(dir);
    imports.searchPath.unshift(dir);
    return imports.extension.init();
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

// ExtensionState: 1 ENABLED, 2 DISABLED.
function extensionInfo() {
    if (extensionDir)
        return {uuid: UUID, state: enabled ? 1 : 2, path: extensionDir, error: ''};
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

function ownShellName() {
    const [reply] = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus', 'RequestName', new GLib.Variant('(su)', ['org.gnome.Shell', 4]),
        new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 5000, null).deepUnpack();
    if (reply !== 1)
        throw new Error('org.gnome.Shell is taken');
}

const loop = new GLib.MainLoop(null, false);
let extension = null;
let enabled = false;
exportShell();
if (mode === 'extension') {
    extension = await loadExtension(extensionDir);
    extension.enable();
    enabled = true;
} else if (mode === 'other-form' || mode === 'silent') {
    exportBroken(mode === 'silent');
} else if (mode !== 'nothing') {
    throw new Error(`unknown mode ${mode}`);
}
ownShellName();

const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})});
function onLine(_stream, result) {
    const [line] = input.read_line_finish_utf8(result);
    if (line === null || line === 'quit') {
        loop.quit();
        return;
    }
    try {
        extension[line]();  // enable or disable
        enabled = line === 'enable';
    } catch (error) {
        logError(error, line);
        System.exit(2);
    }
    print('done');
    input.read_line_async(GLib.PRIORITY_DEFAULT, null, onLine);
}
print('ready');
input.read_line_async(GLib.PRIORITY_DEFAULT, null, onLine);
loop.run();
