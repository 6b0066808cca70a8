// SPDX-License-Identifier: MIT
// Copyright (c) the windows-list developers
// Whether the GNOME Shell installed here offers every call a variant of
// windows-list's GNOME Shell extension makes, as calls.json lists them: read
// with GJS from the shell's own GObject introspection typelibs and libraries
// (which it loads, but does not run) and from the JavaScript modules in its
// resources. check-gnome-shell runs it, with GI_TYPELIB_PATH and
// LD_LIBRARY_PATH naming the shell's folders:
//
//   gjs check-calls.js CALLS_JSON VARIANT SHELL_VERSION
//
// Prints "lacks: WHAT" for each call the shell does not offer, and ends with
// status 0 when it offers them all, 1 when it lacks any; "not checked: WHY"
// and status 2 when it cannot tell (no such GNOME Shell, or the libraries
// found are another version's). A check of names: a call whose name stayed
// but whose meaning changed is not seen.
//
// Plain GJS script, not a module: it runs under every GJS since GNOME 40.

const {Gio, GLib, GObject} = imports.gi;
const System = imports.system;

const [callsPath, variant, shellVersion] = ARGV;

function notChecked(why) {
    print(`not checked: ${why}`);
    System.exit(2);
}

function readText(file) {
    const [, bytes] = file.load_contents(null);
    return new TextDecoder().decode(bytes);
}

// A namespace as GJS gives it, the version the shell's typelib asked for
// when that one is loaded already; null when it cannot be loaded.
const namespaces = new Map();
function namespace(name) {
    if (!namespaces.has(name)) {
        try {
            namespaces.set(name, imports.gi[name]);
        } catch {
            namespaces.set(name, null);
        }
    }
    return namespaces.get(name);
}

// The value at `path` ("Global" or "DBus.session") in `from`, or undefined;
// the last step only asked whether it is there, so that no getter runs
// (Gio.DBus.session would connect to a bus).
function lookUp(from, path) {
    const steps = path.split('.');
    let value = from;
    try {
        for (const step of steps.slice(0, -1)) {
            value = value[step];
            if (value === null || value === undefined)
                return undefined;
        }
        const last = steps[steps.length - 1];
        return last in value ? value : undefined;
    } catch {
        return undefined;
    }
}

// "Meta.Window": the class, or null.
function giClass(path) {
    const [space, name] = path.split('.');
    const found = namespace(space);
    return found && lookUp(found, name) ? found[name] : null;
}

function hasSignal(klass, name) {
    try {
        GObject.type_class_ref(klass.$gtype);
        return GObject.signal_lookup(name, klass.$gtype) !== 0;
    } catch {
        return false;
    }
}

function hasProperty(klass, name) {
    try {
        return GObject.Object.find_property.call(klass, name) !== null;
    } catch {
        return false;
    }
}

function hasField(klass, name) {
    try {
        return name in new klass();
    } catch {
        return false;
    }
}

function checkClass(call, lacks) {
    const paths = Array.isArray(call.gi) ? call.gi : [call.gi];
    const path = paths.find(giClass);
    if (path === undefined) {
        lacks.push(paths.join(' or '));
        return;
    }
    const klass = giClass(path);
    for (const method of call.methods ?? []) {
        if (typeof lookUp(klass.prototype, method)?.[method] !== 'function')
            lacks.push(`${path}.${method}()`);
    }
    for (const property of call.properties ?? []) {
        if (!hasProperty(klass, property))
            lacks.push(`${path}:${property}`);
    }
    for (const signal of call.signals ?? []) {
        if (!hasSignal(klass, signal))
            lacks.push(`${path}::${signal}`);
    }
    for (const field of call.fields ?? []) {
        if (!hasField(klass, field))
            lacks.push(`${path}.${field}`);
    }
}

function checkNamespace(call, lacks) {
    const found = namespace(call.gi);
    if (!found) {
        lacks.push(`gi://${call.gi}`);
        return;
    }
    for (const member of call.members ?? []) {
        if (lookUp(found, member) === undefined)
            lacks.push(`${call.gi}.${member}`);
    }
}

// The source of one of the shell's JavaScript modules, or null.
function moduleSource(url) {
    try {
        return readText(Gio.File.new_for_uri(url));
    } catch {
        return null;
    }
}

const escape = name => name.replace(/[$]/g, '\\$');

// What a module makes visible to those that import it: an ES module its
// exports; one of the legacy importer's its top-level var and function.
function exportsName(source, name, legacy) {
    const word = escape(name);
    if (legacy)
        return new RegExp(`^(var|function)\\s+${word}\\b`, 'm').test(source);
    const declared = new RegExp(
        `\\bexport\\s+(default\\s+)?(async\\s+)?(const|let|var|function\\*?|class)\\s+${word}\\b`);
    const listed = [...source.matchAll(/\bexport\s+((const|let|var)\s*)?\{([^}]*)\}/g)]
        .some(match => new RegExp(`(^|[\\s,])${word}\\s*(,|$)|\\bas\\s+${word}\\b`).test(match[3]));
    return declared.test(source) || listed;
}

// Whether the module defines `name` anywhere: a function or method, a
// property it sets, a key of an object it writes, a variable.
function definesName(source, name) {
    const word = escape(name);
    return [
        `\\bfunction\\s+${word}\\b`,
        `(^|[\\s;{}])(async\\s+|static\\s+|get\\s+|set\\s+)*${word}\\s*\\([^)]*\\)\\s*\\{`,
        `\\.${word}\\s*=(?!=)`,
        `(^|[{,\\s])${word}\\s*:`,
        `\\b(let|const|var)\\s+${word}\\b`,
    ].some(pattern => new RegExp(pattern, 'm').test(source));
}

function checkModule(call, lacks) {
    const source = moduleSource(call.module);
    if (source === null) {
        lacks.push(call.module);
        return;
    }
    const legacy = 'imported_as' in call;
    for (const name of call.exports ?? []) {
        if (!exportsName(source, name, legacy))
            lacks.push(`${name} of ${call.module}`);
    }
    for (const name of call.defines ?? []) {
        if (!definesName(source, name))
            lacks.push(`${name} of ${call.module}`);
    }
    for (const signal of call.emits ?? []) {
        if (!new RegExp(`\\bemit\\(\\s*['"]${escape(signal)}['"]`).test(source))
            lacks.push(`signal ${signal} of ${call.module}`);
    }
}

function check(call, lacks) {
    if ('module' in call)
        checkModule(call, lacks);
    else if (Array.isArray(call.gi) || call.gi.includes('.'))
        checkClass(call, lacks);
    else
        checkNamespace(call, lacks);
}

// The shell's typelib first: the versions of Meta, Clutter and St it asks
// for are then the ones loaded. Its class loads the shell's library, which
// registers the shell's resources (its JavaScript modules) as it loads.
const Shell = namespace('Shell');
if (!Shell)
    notChecked('GNOME Shell\'s typelib (Shell) is not found');
try {
    GObject.type_class_ref(Shell.Global.$gtype);
} catch (error) {
    notChecked(`GNOME Shell's library does not load: ${error.message}`);
}
const config = moduleSource('resource:///org/gnome/shell/misc/config.js');
const found = config && config.match(/\bPACKAGE_VERSION\s*=\s*['"]([^'"]+)['"]/);
if (!found)
    notChecked('GNOME Shell\'s library holds no misc/config.js');
if (parseInt(found[1], 10) !== parseInt(shellVersion, 10))
    notChecked(`the GNOME Shell libraries found are of ${found[1]}, not of ${shellVersion}`);

let calls;
try {
    calls = JSON.parse(readText(Gio.File.new_for_path(callsPath))).calls
        .filter(call => call.variants.includes(variant) && !call.optional);
} catch (error) {
    notChecked(`${callsPath} cannot be read: ${error.message}`);
}
if (calls.length === 0)
    notChecked(`${callsPath} lists no call of the ${variant} variant`);
const lacks = [];
for (const call of calls)
    check(call, lacks);
for (const what of lacks)
    print(`lacks: ${what}`);
System.exit(lacks.length > 0 ? 1 : 0);
