// The part of the extension that both variants share: the window list, in the
// shell's stacking order, served over the shell's own session bus connection
// (org.gnome.Shell). Each variant wraps this text in its own imports and entry
// points (see CMakeLists.txt), so the list is written once.

const WINDOW_LIST_PATH = '/org/quorbelin/WindowsList1';
const WINDOW_LIST_INTERFACE = `
<node>
  <interface name="org.quorbelin.WindowsList1">
    <!-- Top-most first: title, whether it has the focus, whether it is minimised. -->
    <method name="GetWindows">
      <arg name="windows" type="a(sbb)" direction="out"/>
    </method>
  </interface>
</node>`;

// A window the user has been shown, or could bring back: managed by the shell
// (popups, menus and tooltips are override-redirect) and given content at
// least once. Mutter lists a Wayland toplevel as soon as its client made it,
// title and all, even if no buffer ever reached it: the user never saw that
// one, so it gets no row.
function isListed(window) {
    if (window.is_override_redirect())
        return false;
    const buffer = window.get_buffer_rect();
    return buffer.width > 0 && buffer.height > 0;
}

function listWindows() {
    const display = global.display;
    const managed = display.list_all_windows().filter(isListed);
    // Sorted bottom to top; the report reads top to bottom. Minimised windows
    // and those of other workspaces keep their place, as on X11 and Windows.
    return display.sort_windows_by_stacking(managed).reverse().map(window => [
        window.get_title() ?? '',
        window.has_focus(),
        window.minimized,
    ]);
}

// What enable() made, for disable() to take away again.
class WindowListService {
    constructor() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(WINDOW_LIST_INTERFACE, this);
        this._exported.export(Gio.DBus.session, WINDOW_LIST_PATH);
    }

    GetWindows() {
        return listWindows();
    }

    destroy() {
        this._exported.unexport();
        this._exported = null;
    }
}
