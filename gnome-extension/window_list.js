// The part of the extension that both variants share: the shell's window list,
// kept ready as the windows change, served over the shell's own session bus
// connection. Each variant wraps this text in its own imports and entry points
// (see CMakeLists.txt), so the list is written once.
//
// A snapshot must cost the shell next to nothing, and this code runs inside
// it: nothing here is done per question that can be done once per change.
// Each window's facts are read when the shell says they changed (title,
// focus, minimised, stacking, a window made or gone), and kept. A follower
// (windows-list-idled) asks once with Follow and is then told each change in
// a Changed signal sent to it alone, so that a snapshot asks the shell nothing
// of ours at all. GetWindows answers windows-list itself, where no companion
// runs, from what is kept.

const WINDOW_LIST_NAME = 'org.quorbelin.WindowsList1';
const WINDOW_LIST_PATH = '/org/quorbelin/WindowsList1';
const WINDOW_LIST_INTERFACE = `
<node>
  <interface name="org.quorbelin.WindowsList1">
    <!-- Top-most first: title, whether it has the focus, whether it is minimised. -->
    <method name="GetWindows">
      <arg name="windows" type="a(sbb)" direction="out"/>
    </method>
    <!-- The same with each window's id first. The caller is then sent Changed
         at every change, until it leaves the bus. -->
    <method name="Follow">
      <arg name="windows" type="a(tsbb)" direction="out"/>
    </method>
    <!-- To each follower: the windows listed anew or changed since the last
         Changed, and, where the order changed, every listed window's id,
         top-most first (a window not in it is gone). -->
    <signal name="Changed">
      <arg name="windows" type="a(tsbb)"/>
      <arg name="reordered" type="b"/>
      <arg name="order" type="at"/>
    </signal>
  </interface>
</node>`;

// Followers at a time: one companion per session, and room for a restart
// while the last one's name has not yet gone.
const MAX_FOLLOWERS = 4;

// A window the user has been shown, or could bring back: managed by the shell
// (popups, menus and tooltips are override-redirect) and given content at
// least once. Mutter lists a Wayland toplevel as soon as its client made it,
// title and all, even if no buffer ever reached it: the user never saw that
// one, so it gets no row.
function hasBeenShown(window) {
    const buffer = window.get_buffer_rect();
    return buffer.width > 0 && buffer.height > 0;
}

// Every callback the shell makes into the list (signal handlers, the idle
// source, the bus's name watches, the D-Bus methods) goes through one Guard.
// The first exception in any of them stops the whole list: every handler
// disconnected, the bus object and name given up, and the shell told once,
// which logs it in its journal and puts the extension in its ERROR state, the
// one windows-list relays. The shell calls no disable() on an extension in
// ERROR, so nothing else would take the handlers away; and one left connected
// would throw again at every window change of a shell it was not tested on.
class Guard {
    constructor(onFailure) {
        this.failed = false;
        this._onFailure = onFailure;
    }

    // `callback`, made to do nothing once the list has stopped, and to stop it
    // at its first exception (it then returns undefined).
    wrap(callback) {
        return (...args) => {
            if (this.failed)
                return undefined;
            try {
                return callback(...args);
            } catch (error) {
                this.fail(error);
                return undefined;
            }
        };
    }

    fail(error) {
        if (this.failed)
            return;
        this.failed = true;
        this._onFailure(error);
    }
}

// Runs every step however the others end, so that one that throws leaves none
// of the rest undone; then throws the first exception, if any.
function everyStep(...steps) {
    let first = null;
    for (const step of steps) {
        try {
            step();
        } catch (error) {
            if (first === null)
                first = error;
        }
    }
    if (first !== null)
        throw first;
}

// Runs `step`, whatever it meets: where something has already gone wrong, the
// first exception is the one to tell.
function quietly(step) {
    try {
        step();
    } catch {
        // told already
    }
}

// Disconnects each of `handlers` from `object`, each whatever the others do.
function disconnectAll(object, handlers) {
    everyStep(...handlers.map(handler => () => object.disconnect(handler)));
}

// One managed window, its facts as last read, and what tells us they changed.
class KeptWindow {
    constructor(window, guard, {onChange, onRaise, onGone}) {
        this.window = window;
        this.id = window.get_id();
        this.listed = false;
        this.title = '';
        this.focus = false;
        this.minimised = false;
        this._handlers = [];
        this._sizeHandler = 0;
        const connect = (signal, handler) => window.connect(signal, guard.wrap(handler));
        try {
            this._handlers.push(connect('notify::title', onChange));
            this._handlers.push(connect('notify::minimized', onChange));
            // The shell's own restacked signal comes only before the next
            // frame is drawn; the stacking order itself is new at once.
            this._handlers.push(connect('raised', onRaise));
            this._handlers.push(connect('unmanaged', onGone));
            // Only until it has content: afterwards every resize would wake us.
            this._sizeHandler = connect('size-changed', onChange);
        } catch (error) {
            quietly(() => this.destroy());
            throw error;
        }
    }

    // Reads the facts again; true when a follower must be told of them.
    refresh(focusWindow) {
        const window = this.window;
        const wasListed = this.listed;
        if (!this.listed && hasBeenShown(window)) {
            this.listed = true;
            window.disconnect(this._sizeHandler);
            this._sizeHandler = 0;
        }
        const title = window.get_title() ?? '';
        const focus = window === focusWindow;
        const minimised = window.minimized;
        const changed = title !== this.title || focus !== this.focus ||
            minimised !== this.minimised;
        this.title = title;
        this.focus = focus;
        this.minimised = minimised;
        return this.listed && (changed || !wasListed);
    }

    fields() {
        return [this.id, this.title, this.focus, this.minimised];
    }

    destroy() {
        const handlers = this._handlers.concat(this._sizeHandler ? [this._sizeHandler] : []);
        this._handlers = [];
        this._sizeHandler = 0;
        disconnectAll(this.window, handlers);
    }
}

// Every managed window, and the listed ones in stacking order, kept as the
// shell changes them. Changes are gathered and looked at once, before the
// main loop turns to anything else (a D-Bus call among it): a question that
// reaches the shell after a change is answered after the change is told.
class KeptWindows {
    constructor(guard, onChanged) {
        this._guard = guard;
        this._onChanged = onChanged;
        this._windows = new Map();  // id -> KeptWindow
        this._order = [];  // ids of the listed windows, top-most first
        this._dirty = new Set();
        this._reorder = true;
        this._focused = null;
        this._flushSource = 0;
        this._flushGuarded = guard.wrap(() => this._flush());
        this._displayHandlers = [];
        const display = global.display;
        const connect = (signal, handler) => display.connect(signal, guard.wrap(handler));
        try {
            this._displayHandlers.push(
                connect('window-created', (_display, window) => this._add(window)));
            this._displayHandlers.push(connect('restacked', () => this._orderChanged()));
            this._displayHandlers.push(connect('notify::focus-window', () => this._focusMoved()));
            for (const window of managedWindows())
                this._add(window);
            this._focusMoved();
            this._flush();
        } catch (error) {
            quietly(() => this.destroy());
            throw error;
        }
    }

    // Top-most first, as [id, title, focus, minimised]. Changes not yet looked
    // at are looked at first (and told): a call can come in the same turn of
    // the main loop as a change.
    list() {
        if (this._flushSource) {
            GLib.source_remove(this._flushSource);
            this._flushSource = 0;
            this._flush();
        }
        return this._order.map(id => this._windows.get(id).fields());
    }

    _add(window) {
        // Menus, popups and tooltips never get a row; they come and go often.
        if (window.is_override_redirect() || this._windows.has(window.get_id()))
            return;
        const kept = new KeptWindow(window, this._guard, {
            onChange: () => this._markDirty(kept),
            onRaise: () => this._orderChanged(),
            onGone: () => this._remove(kept),
        });
        this._windows.set(kept.id, kept);
        this._markDirty(kept);
    }

    _remove(kept) {
        kept.destroy();
        this._windows.delete(kept.id);
        this._dirty.delete(kept);
        if (this._focused === kept)
            this._focused = null;
        if (kept.listed)
            this._orderChanged();
    }

    _focusMoved() {
        const window = global.display.focus_window;
        const kept = window ? this._windows.get(window.get_id()) ?? null : null;
        if (this._focused)
            this._markDirty(this._focused);
        if (kept)
            this._markDirty(kept);
        this._focused = kept;
    }

    _orderChanged() {
        this._reorder = true;
        this._scheduleFlush();
    }

    _markDirty(kept) {
        this._dirty.add(kept);
        this._scheduleFlush();
    }

    _scheduleFlush() {
        if (this._flushSource)
            return;
        this._flushSource = GLib.idle_add(GLib.PRIORITY_HIGH, () => {
            this._flushSource = 0;
            this._flushGuarded();
            return GLib.SOURCE_REMOVE;
        });
    }

    _flush() {
        const focusWindow = global.display.focus_window;
        const changed = [];
        for (const kept of this._dirty) {
            const wasListed = kept.listed;
            if (kept.refresh(focusWindow))
                changed.push(kept.fields());
            if (kept.listed !== wasListed)
                this._reorder = true;
        }
        this._dirty.clear();
        const order = this._reorder ? this._readOrder() : null;
        this._reorder = false;
        if (changed.length > 0 || order !== null)
            this._onChanged(changed, order);
    }

    // The listed windows' ids top-most first; null when the order is as it was.
    _readOrder() {
        const listed = [];
        for (const kept of this._windows.values()) {
            if (kept.listed)
                listed.push(kept.window);
        }
        // Sorted bottom to top; the report reads top to bottom. Minimised
        // windows and those of other workspaces keep their place.
        const order = global.display.sort_windows_by_stacking(listed).reverse()
            .map(window => window.get_id());
        if (order.length === this._order.length && order.every((id, i) => id === this._order[i]))
            return null;
        this._order = order;
        return order;
    }

    destroy() {
        const source = this._flushSource;
        const kept = [...this._windows.values()];
        const handlers = this._displayHandlers;
        this._flushSource = 0;
        this._windows.clear();
        this._dirty.clear();
        this._focused = null;
        this._displayHandlers = [];
        everyStep(
            () => source && GLib.source_remove(source),
            () => disconnectAll(global.display, handlers),
            ...kept.map(window => () => window.destroy()));
    }
}

// What enable() made, for disable() to take away again. `onFailure` hears of
// the exception that stopped the list, once, after the list has stopped.
class WindowListService {
    constructor(onFailure) {
        this._followers = new Map();  // unique name -> its watch
        this._windows = null;
        this._exported = null;
        this._name = 0;
        this._guard = new Guard(error => {
            quietly(() => this.destroy());
            onFailure(error);
        });
        try {
            this._windows = new KeptWindows(this._guard,
                (changed, order) => this._tell(changed, order));
            this._exported = Gio.DBusExportedObject.wrapJSObject(WINDOW_LIST_INTERFACE, this);
            this._exported.export(Gio.DBus.session, WINDOW_LIST_PATH);
            // The name says that this list is there: a follower learns from the
            // bus when it comes and goes, the shell's end included.
            this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, WINDOW_LIST_NAME,
                Gio.BusNameOwnerFlags.NONE, null, null);
        } catch (error) {
            quietly(() => this.destroy());
            throw error;
        }
    }

    GetWindowsAsync(_parameters, invocation) {
        this._serve(invocation, () => new GLib.Variant('(a(sbb))', [this._windows.list().map(
            ([, title, focus, minimised]) => [title, focus, minimised])]));
    }

    FollowAsync(_parameters, invocation) {
        this._serve(invocation, () => this._follow(invocation));
    }

    // Answers a call with the value `answer` gives; null: `answer` has
    // answered it itself. A list that stops meanwhile answers an error.
    _serve(invocation, answer) {
        const value = this._guard.wrap(answer)();
        if (value === undefined) {
            invocation.return_dbus_error(`${WINDOW_LIST_NAME}.Error.Stopped`,
                'windows-list\'s GNOME Shell extension stopped after an error');
        } else if (value !== null) {
            invocation.return_value(value);
        }
    }

    _follow(invocation) {
        const follower = invocation.get_sender();
        // Told to the followers there are, not to this one: its answer has it.
        const windows = this._windows.list();
        if (!this._followers.has(follower)) {
            if (this._followers.size >= MAX_FOLLOWERS) {
                invocation.return_dbus_error(`${WINDOW_LIST_NAME}.Error.TooManyFollowers`,
                    'windows-list\'s GNOME Shell extension has as many followers as it keeps');
                return null;
            }
            // Gone from the bus (a companion that ended): no longer told.
            this._followers.set(follower, Gio.bus_watch_name_on_connection(Gio.DBus.session,
                follower, Gio.BusNameWatcherFlags.NONE, null,
                this._guard.wrap(() => this._unfollow(follower))));
        }
        return new GLib.Variant('(a(tsbb))', [windows]);
    }

    _unfollow(follower) {
        const watch = this._followers.get(follower);
        if (watch === undefined)
            return;
        this._followers.delete(follower);
        Gio.bus_unwatch_name(watch);
    }

    _tell(changed, order) {
        if (this._followers.size === 0)
            return;
        const value = new GLib.Variant('(a(tsbb)bat)', [changed, order !== null, order ?? []]);
        for (const follower of this._followers.keys()) {
            Gio.DBus.session.emit_signal(follower, WINDOW_LIST_PATH, WINDOW_LIST_NAME,
                'Changed', value);
        }
    }

    // Takes away all there is of the list, however far its making went; a
    // second time does nothing.
    destroy() {
        const name = this._name;
        const watches = [...this._followers.values()];
        const exported = this._exported;
        const windows = this._windows;
        this._name = 0;
        this._followers.clear();
        this._exported = null;
        this._windows = null;
        everyStep(
            () => name && Gio.bus_unown_name(name),
            ...watches.map(watch => () => Gio.bus_unwatch_name(watch)),
            () => exported && exported.unexport(),
            () => windows && windows.destroy());
    }
}
