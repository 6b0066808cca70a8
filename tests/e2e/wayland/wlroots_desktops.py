"""Headless wlroots desktops for the end-to-end tests: sway, labwc and
Wayfire, and weston for a Wayland desktop that offers no window list; and
Mir, which has the wlroots list but serves it only when told to; and, in the
virtual machine (e2e/guest, where E2E_GUEST is set), the desktops that need a
GPU: Hyprland, and Wayfire 0.9 on its DRM backend.

Run as a script it starts or stops one for a CTest fixture:

    wlroots_desktops.py start-sway STATE_DIR
    wlroots_desktops.py start-labwc STATE_DIR
    wlroots_desktops.py start-wayfire STATE_DIR [--without-list]
    wlroots_desktops.py start-hyprland STATE_DIR [--companion WINDOWS_LIST_IDLED]
    wlroots_desktops.py start-weston STATE_DIR
    wlroots_desktops.py start-mir STATE_DIR [--with-list]
    wlroots_desktops.py stop STATE_DIR

and, with --first-window WAYLAND_WINDOWS after a start, shows and closes one
window before it is ready (show_a_first_window; in the virtual machine).

sway refuses to run as root, and Xwayland admits only clients of its own
user, so when run as root the compositor, the test clients and windows-list
all run as an unprivileged user. Everything that user needs is in a private
folder of its own: its runtime directory, its home, and the copies of the
programs it runs (install_for_user: the build tree may be in a folder that
user cannot read). STATE_DIR records where that folder is and what was
started; readiness is always polled for.
"""

import argparse
import filecmp
import glob
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import desktops  # noqa: E402

UNPRIVILEGED = 65534  # nobody: it has a passwd entry, which Xwayland's client check needs
IN_GUEST = bool(os.environ.get("E2E_GUEST"))  # in the virtual machine, on its GPU
COMPANION_DOC = Path(__file__).resolve().parents[3] / "docs" / "companion.md"

SWAY_CONFIG = """\
xwayland enable
output HEADLESS-1 resolution 1280x720
focus_follows_mouse no
"""


def _chown(path):
    if os.geteuid() == 0:
        os.chown(path, UNPRIVILEGED, UNPRIVILEGED)


def as_user(argv):
    """argv run as the desktop's user."""
    if os.geteuid() != 0:
        return list(argv)
    return ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups",
            "--", *argv]


def _read(state_dir, name):
    return (Path(state_dir) / name).read_text().strip()


def private_dir(state_dir):
    return Path(_read(state_dir, "private"))


def install_for_user(state_dir, path):
    """A copy of the program at path that the desktop's user can run; its path.
    A copy there already stays (it may be running: the desktop started it)."""
    copy = private_dir(state_dir) / "bin" / Path(path).name
    if copy.exists() and filecmp.cmp(path, copy, shallow=False):
        return str(copy)
    shutil.copy2(path, copy)
    _chown(copy)
    return str(copy)


def base_env(state_dir):
    """The user's environment, without any desktop in it."""
    private = private_dir(state_dir)
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(private / "home"),
            "XDG_RUNTIME_DIR": str(private / "runtime"), "LANG": "C.UTF-8"}


def wayland_env(state_dir):
    return dict(base_env(state_dir), WAYLAND_DISPLAY=_read(state_dir, "wayland_display"))


def xwayland_env(state_dir):
    return dict(base_env(state_dir), DISPLAY=_read(state_dir, "x_display"))


def give_input(state_dir):
    """Input the compositor counts as the user's: sway moves its cursor when
    told over its IPC; elsewhere (Wayfire, Hyprland) a key on wtype's virtual
    keyboard.
    A modifier pressed and let go alone (wtype -M) is not counted by sway."""
    if (Path(state_dir) / "swaysock").exists():
        return swaymsg(state_dir, "seat", "seat0", "cursor", "move", "1", "1")
    return subprocess.run(as_user(["wtype", "-k", "Shift_L"]), env=wayland_env(state_dir),
                          capture_output=True, timeout=30)


def swaymsg(state_dir, *args):
    env = dict(base_env(state_dir), SWAYSOCK=_read(state_dir, "swaysock"))
    return subprocess.run(as_user(["swaymsg", *args]), env=env, capture_output=True, timeout=30)


def sway_titles(state_dir):
    """The title bytes of every window sway shows, native or Xwayland."""
    tree = json.loads(swaymsg(state_dir, "-r", "-t", "get_tree").stdout.decode(
        "utf-8", "surrogateescape"))
    titles, nodes = [], [tree]
    while nodes:
        node = nodes.pop()
        nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        if node.get("type") in ("con", "floating_con") and "shell" in node:
            titles.append((node.get("name") or "").encode("utf-8", "surrogateescape"))
    return titles


def _receive(client, size):
    data = b""
    while len(data) < size:
        chunk = client.recv(size - len(data))
        if not chunk:
            raise ConnectionError("Wayfire closed its IPC socket mid-answer")
        data += chunk
    return data


def wayfire_call(state_dir, method, **data):
    """One request to Wayfire's ipc plugin: JSON after its length (4 bytes,
    little-endian), and the answer the same way."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(_read(state_dir, "wayfire_socket"))
        body = json.dumps({"method": method, "data": data}).encode()
        client.sendall(struct.pack("<I", len(body)) + body)
        return json.loads(_receive(client, struct.unpack("<I", _receive(client, 4))[0]))


def wayfire_views(state_dir):
    """The toplevels Wayfire shows (ipc-rules: mapped views of the toplevel role)."""
    views = wayfire_call(state_dir, "window-rules/list-views")
    return [view for view in views if view.get("role") == "toplevel" and view.get("mapped")]


def wayfire_titles(state_dir):
    """Wayfire says "nil" for a title never set (in its IPC and its window list
    alike); no test window is titled so, so here it is no title."""
    return [b"" if view["title"] == "nil" else view["title"].encode("utf-8", "surrogateescape")
            for view in wayfire_views(state_dir)]


def hyprctl(state_dir, *args):
    env = dict(base_env(state_dir),
               HYPRLAND_INSTANCE_SIGNATURE=_read(state_dir, "hyprland_instance"))
    return subprocess.run(as_user(["hyprctl", *args]), env=env, capture_output=True, timeout=30)


def hyprland_clients(state_dir):
    """The windows Hyprland shows: mapped and not hidden."""
    run = hyprctl(state_dir, "-j", "clients")
    if run.returncode != 0:
        raise RuntimeError(f"hyprctl clients: {run.stdout + run.stderr!r}")
    clients = json.loads(run.stdout.decode("utf-8", "surrogateescape"))
    return [client for client in clients if client["mapped"] and not client["hidden"]]


def shown_titles(state_dir):
    """The title bytes of every window the compositor shows, where it can tell
    (sway, Wayfire, Hyprland); elsewhere None."""
    if (Path(state_dir) / "swaysock").exists():
        return sway_titles(state_dir)
    if (Path(state_dir) / "wayfire_socket").exists():
        return wayfire_titles(state_dir)
    if (Path(state_dir) / "hyprland_instance").exists():
        return [client["title"].encode("utf-8", "surrogateescape")
                for client in hyprland_clients(state_dir)]
    return None


def hyprland_focus(state_dir, title):
    """Through the dispatcher Hyprland 0.55 and later take in Lua, by the
    window's address (a title is matched as a regular expression)."""
    clients = [client for client in hyprland_clients(state_dir) if client["title"] == title]
    if len(clients) != 1:
        return f"Hyprland shows {len(clients)} windows titled {title!r}"
    address = clients[0]["address"]
    run = hyprctl(state_dir, "dispatch", f'hl.dsp.focus({{ window = "address:{address}" }})')
    said = (run.stdout + run.stderr).decode(errors="replace").strip()
    return None if run.returncode == 0 and said == "ok" else f"hyprctl said {said!r}"


def focus(state_dir, title):
    """Gives the focus to the window titled `title`, through the compositor's
    IPC (sway, Wayfire, Hyprland); None where it is done, else what the
    compositor said."""
    if (Path(state_dir) / "hyprland_instance").exists():
        return hyprland_focus(state_dir, title)
    if (Path(state_dir) / "wayfire_socket").exists():
        views = [view for view in wayfire_views(state_dir) if view["title"] == title]
        if len(views) != 1:
            return f"Wayfire shows {len(views)} windows titled {title!r}"
        answer = wayfire_call(state_dir, "window-rules/focus-view", id=views[0]["id"])
        return None if answer.get("result") == "ok" else f"Wayfire said {answer}"
    run = swaymsg(state_dir, f'[title="^{title}$"] focus')
    return None if run.returncode == 0 else f"swaymsg said {run.stdout!r}"


def _make_private_dir(state, prefix="windows-list-wlroots-"):
    """The user's own folder: runtime directory, home, and a place for programs."""
    private = Path(tempfile.mkdtemp(prefix=prefix))
    (state / "private").write_text(f"{private}\n")
    for name in ("runtime", "home", "bin"):
        (private / name).mkdir(mode=0o700)
    for path in [private, *private.iterdir()]:
        _chown(path)
    return private


def _start(state, argv, env, name):
    log = open(state / f"{name}.log", "wb")
    process = subprocess.Popen(as_user(argv), env=env, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT, start_new_session=True)
    (state / f"{name}.pid").write_text(f"{process.pid}\n")
    process.log_path = log.name
    return process


def _still_running(process, name):
    if process.poll() is not None:
        said = Path(process.log_path).read_text(errors="replace").splitlines()[-5:]
        raise RuntimeError(f"{name} ended at start-up with status {process.returncode}; the "
                           "end of its log:\n" + "\n".join(said))


def _accepts(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        try:
            client.connect(str(path))
            return True
        except OSError:
            return False


def _wayland_socket(runtime):
    sockets = [path for path in glob.glob(str(runtime / "wayland-*"))
               if not path.endswith(".lock")]
    return Path(sockets[0]) if len(sockets) == 1 and _accepts(sockets[0]) else None


def start_sway(state_dir):
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    private = _make_private_dir(state)
    runtime = private / "runtime"
    config = private / "sway.config"
    config.write_text(SWAY_CONFIG)
    sway = _start(state, ["sway", "-c", str(config)], _wlroots_env(state_dir), "sway")

    def ipc_answers():
        _still_running(sway, "sway")
        found = glob.glob(str(runtime / "sway-ipc.*.sock"))
        if len(found) != 1:
            return False
        (state / "swaysock").write_text(f"{found[0]}\n")
        return swaymsg(state_dir, "-t", "get_version").returncode == 0

    desktops.wait_until(ipc_answers, 60, "sway")
    desktops.wait_until(lambda: _wayland_socket(runtime), 60, "sway's Wayland socket")
    (state / "wayland_display").write_text(f"{_wayland_socket(runtime).name}\n")
    # Xwayland's display is chosen by sway and known only in its environment.
    display_file = runtime / "x_display"
    swaymsg(state_dir, "exec", f"echo $DISPLAY > {display_file}.new && mv {display_file}.new "
                               f"{display_file}")
    desktops.wait_until(display_file.exists, 60, "sway's Xwayland display")
    (state / "x_display").write_text(display_file.read_text())


def _wlroots_env(state_dir):
    """Headless with the pixman renderer; in the virtual machine on its GPU,
    through DRM, with Mesa's llvmpipe, as on a machine of a person's."""
    if IN_GUEST:
        return base_env(state_dir)
    return dict(base_env(state_dir), WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                WLR_RENDERER="pixman", WLR_HEADLESS_OUTPUTS="1")


def start_labwc(state_dir):
    """labwc has no IPC to ask: it is ready once its start-up command has told
    Xwayland's display (labwc sets DISPLAY before running it)."""
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    private = _make_private_dir(state)
    runtime = private / "runtime"
    display_file = runtime / "x_display"
    labwc = _start(state, ["labwc", "-C", str(private / "home"), "-s",
                           f"sh -c 'echo $DISPLAY > {display_file}.new && mv {display_file}.new "
                           f"{display_file}'"], _wlroots_env(state_dir), "labwc")

    def ready():
        _still_running(labwc, "labwc")
        return display_file.exists() and _wayland_socket(runtime)

    desktops.wait_until(ready, 60, "labwc and its start-up command")
    (state / "wayland_display").write_text(f"{_wayland_socket(runtime).name}\n")
    (state / "x_display").write_text(display_file.read_text())


WAYFIRE_PLUGINS = ["autostart", "ipc", "ipc-rules", "wayfire-shell"]


def start_wayfire(state_dir, with_list):
    """Wayfire 0.10 (wlroots 0.19) runs headless with the pixman renderer;
    0.9 asks for a DRM device, and runs in the virtual machine, on its GPU
    (_wlroots_env). Its foreign-toplevel plugin serves the
    wlroots list; without it the one line must name that plugin, which
    Wayfire's own wayfire-shell plugin (on by default) tells windows-list.
    Ready once its ipc plugin answers and its autostart plugin has told
    Xwayland's display (Wayfire sets DISPLAY for the programs it starts). The
    ipc plugin's socket is $XDG_RUNTIME_DIR/wayfire-<Wayland display>-.socket
    on 0.10."""
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    private = _make_private_dir(state)
    runtime = private / "runtime"
    display_file = runtime / "x_display"
    # Without the list no case needs Xwayland, and none takes a display number.
    plugins = WAYFIRE_PLUGINS + (["foreign-toplevel"] if with_list else [])
    config = private / "wayfire.ini"
    config.write_text(
        f"[core]\nplugins = {' '.join(plugins)}\nxwayland = {str(with_list).lower()}\n"
        f"[autostart]\nautostart_wf_shell = false\n"
        f"display = sh -c 'echo $DISPLAY > {display_file}.new && mv {display_file}.new "
        f"{display_file}'\n")
    # Wayfire 0.9 puts its ipc plugin's socket where this says (else in /tmp,
    # named after the display, which every fixture would share).
    env = dict(_wlroots_env(state_dir), _WAYFIRE_SOCKET=str(runtime / "wayfire-ipc.socket"))
    wayfire = _start(state, ["wayfire", "-c", str(config)], env, "wayfire")

    def ipc_answers():
        _still_running(wayfire, "wayfire")
        found = glob.glob(str(runtime / "wayfire-*.socket"))
        if len(found) != 1 or not _accepts(found[0]):
            return False
        (state / "wayfire_socket").write_text(f"{found[0]}\n")
        return isinstance(wayfire_call(state_dir, "window-rules/list-views"), list)

    desktops.wait_until(ipc_answers, 60, "Wayfire's IPC")
    desktops.wait_until(lambda: _wayland_socket(runtime) and display_file.exists(), 60,
                        "Wayfire's Wayland socket and its autostart command")
    (state / "wayland_display").write_text(f"{_wayland_socket(runtime).name}\n")
    (state / "x_display").write_text(display_file.read_text())


def documented_hyprland_line():
    """The line docs/companion.md gives for starting windows-list-idled with
    Hyprland 0.55 and later, as a user would copy it into hyprland.lua."""
    lines = re.findall(r'`(hl\.on\("hyprland\.start"[^`]*)`', COMPANION_DOC.read_text())
    if len(lines) != 1:
        raise RuntimeError(f"{COMPANION_DOC} gives {len(lines)} Hyprland lines: {lines}")
    return lines[0]


# Nothing drawn that need not be (llvmpipe draws every frame, on an emulated
# CPU in the guest): no animations or effects, and every window floating at
# the size it asks for, so that a new one does not make Hyprland lay out and
# draw all the others anew. No news or nags, no focus following the pointer.
HYPRLAND_CONFIG = """\
hl.config({
    animations = { enabled = false },
    general = { border_size = 0, gaps_in = 0, gaps_out = 0 },
    decoration = { rounding = 0, blur = { enabled = false }, shadow = { enabled = false } },
    misc = { disable_hyprland_logo = true, disable_splash_rendering = true,
             force_default_wallpaper = 0 },
    input = { follow_mouse = 0 },
    ecosystem = { no_update_news = true, no_donation_nag = true },
})
hl.window_rule({ name = "floating", match = { class = ".*" }, float = true })
"""
ANSWER_S = 2  # what windows-list waits for an answer


def start_hyprland(state_dir, companion=None):
    """Hyprland (0.55 and later: its configuration in Lua) needs a DRM device,
    so it runs in the virtual machine only, on its GPU. Its hyprland.lua, where
    a user's is, tells Xwayland's display at the hyprland.start event; with
    `companion`, the path of windows-list-idled, it also has the line
    docs/companion.md gives for starting the companion, which finds it on
    PATH there. Ready once hyprctl answers, the display is told and a
    Wayland client gets its answers within windows-list's limit: for some
    seconds after its start, Hyprland on an emulated CPU answers none."""
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    # A short path: Hyprland's sockets are $XDG_RUNTIME_DIR/hypr/<60
    # characters>/.socket2.sock, and a socket's path has at most 107 bytes.
    private = _make_private_dir(state, prefix="hypr")
    runtime = private / "runtime"
    display_file = runtime / "x_display"
    config = private / "home" / ".config" / "hypr" / "hyprland.lua"
    tell_display = (f"sh -c 'echo $DISPLAY > {display_file}.new && "
                    f"mv {display_file}.new {display_file}'")
    lines = [HYPRLAND_CONFIG,
             f'hl.on("hyprland.start", function() hl.exec_cmd("{tell_display}") end)\n']
    env = base_env(state_dir)
    if companion:
        install_for_user(state_dir, companion)
        env["PATH"] = f"{private / 'bin'}:{env['PATH']}"
        lines.append(documented_hyprland_line() + "\n")
    config.parent.mkdir(parents=True)
    config.write_text("".join(lines))
    for folder in (config.parent.parent, config.parent):
        _chown(folder)
    hyprland = _start(state, ["Hyprland"], env, "hyprland")

    def hyprctl_answers():
        _still_running(hyprland, "Hyprland")
        found = glob.glob(str(runtime / "hypr" / "*" / ".socket.sock"))
        if len(found) != 1:
            return False
        (state / "hyprland_instance").write_text(f"{Path(found[0]).parent.name}\n")
        return hyprctl(state_dir, "version").returncode == 0

    desktops.wait_until(hyprctl_answers, 120, "Hyprland's IPC")
    desktops.wait_until(lambda: _wayland_socket(runtime) and display_file.exists(), 120,
                        "Hyprland's Wayland socket and its hyprland.start event")
    (state / "wayland_display").write_text(f"{_wayland_socket(runtime).name}\n")
    (state / "x_display").write_text(display_file.read_text())
    wait_until_it_answers(state_dir)


def wait_until_it_answers(state_dir):
    """Until a Wayland client of the desktop gets its answers within windows-list's limit."""
    def answers_a_client():
        try:
            return subprocess.run(as_user(["wayland-info"]), env=wayland_env(state_dir),
                                  capture_output=True, timeout=ANSWER_S).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    desktops.wait_until(answers_a_client, 120, f"the desktop to answer a client within "
                                               f"{ANSWER_S} s")


def show_a_first_window(state_dir, wayland_windows):
    """In the virtual machine a desktop's first window costs it seconds, in
    which it answers no client (llvmpipe compiles its shaders, on an emulated
    CPU), and closing it again a second or two: shown and closed once here,
    before any case, which then finds the desktop answering."""
    from wlroots_windows import WlrootsWindows  # which imports this module

    with WlrootsWindows(state_dir, install_for_user(state_dir, wayland_windows), [b"First"]):
        pass
    wait_until_it_answers(state_dir)


def start_weston(state_dir):
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    runtime = _make_private_dir(state) / "runtime"
    name = "weston-test"
    weston = _start(state, ["weston", "--backend=headless-backend.so", f"--socket={name}",
                            "--idle-time=0"], base_env(state_dir), "weston")

    def accepts():
        _still_running(weston, "weston")
        return _accepts(runtime / name)

    desktops.wait_until(accepts, 60, "weston")
    (state / "wayland_display").write_text(f"{name}\n")


def start_mir(state_dir, with_list):
    """Mir's own displays need a GPU or a rendering platform that this machine
    lacks (mir:virtual finds none; nested on a pixman compositor it never
    makes its socket), so it runs nested (mir:wayland) on a headless weston
    that renders with GL through Mesa's llvmpipe and offers dmabuf."""
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    runtime = _make_private_dir(state) / "runtime"
    host = _start(state, ["weston", "--backend=headless", "--renderer=gl", "--socket=mir-host",
                          "--idle-time=0"], base_env(state_dir), "mir-host")

    def host_accepts():
        _still_running(host, "weston, Mir's host")
        return _accepts(runtime / "mir-host")

    desktops.wait_until(host_accepts, 60, "weston, Mir's host")
    name = "wayland-mir"
    argv = ["miral-shell", "--platform-display-libs=mir:wayland", "--wayland-host=mir-host"]
    if with_list:
        argv.append("--add-wayland-extensions=zwlr_foreign_toplevel_manager_v1")
    mir = _start(state, argv, dict(base_env(state_dir), WAYLAND_DISPLAY=name), "mir")

    def accepts():
        _still_running(mir, "miral-shell")
        return _accepts(runtime / name)

    desktops.wait_until(accepts, 60, "miral-shell")
    (state / "wayland_display").write_text(f"{name}\n")


def _session_members(leader):
    """Processes started in the compositor's session: Xwayland, clients it ran."""
    members = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            fields = Path(stat).read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == leader:  # the session id
            members.append(int(Path(stat).parent.name))
    return members


COMPOSITORS = ("sway", "labwc", "wayfire", "hyprland", "weston", "mir",
               "mir-host")  # Mir before its host


def compositor_pid(state_dir):
    """The process of the fixture's compositor (Mir's, not its host's)."""
    for name in COMPOSITORS:
        pid_file = Path(state_dir) / f"{name}.pid"
        if pid_file.exists():
            return int(pid_file.read_text())
    raise RuntimeError(f"no compositor started in {state_dir}")


def stop(state_dir):
    state = Path(state_dir)
    for name in COMPOSITORS:
        pid_file = state / f"{name}.pid"
        if not pid_file.exists():
            continue
        leader = int(pid_file.read_text())
        members = [pid for pid in _session_members(leader) if pid != leader]
        desktops.stop_process(pid_file)
        for pid in members:  # most end with the compositor; any left are stopped too
            member_file = state / f"{name}-leftover.pid"
            member_file.write_text(f"{pid}\n")
            desktops.stop_process(member_file)
    if (state / "private").exists():
        shutil.rmtree(private_dir(state_dir), ignore_errors=True)
        (state / "private").unlink()
    # What the tests learned of this desktop (wlroots_windows.learned): the
    # next start may bring another release.
    (state / "learned.json").unlink(missing_ok=True)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("command")
    parser.add_argument("state_dir")
    parser.add_argument("--without-list", action="store_true")  # Wayfire
    parser.add_argument("--with-list", action="store_true")  # Mir
    parser.add_argument("--companion")  # Hyprland: windows-list-idled, started by its hyprland.lua
    parser.add_argument("--first-window")  # wayland-windows: see show_a_first_window
    options = parser.parse_args(argv[1:])
    starts = {"start-sway": start_sway, "start-labwc": start_labwc, "start-weston": start_weston,
              "start-wayfire": lambda state: start_wayfire(state, not options.without_list),
              "start-hyprland": lambda state: start_hyprland(state, options.companion),
              "start-mir": lambda state: start_mir(state, options.with_list)}
    if options.command == "stop":
        stop(options.state_dir)
        return
    if options.command not in starts:
        raise SystemExit(f"unknown command {options.command}")
    try:
        starts[options.command](options.state_dir)
        if options.first_window:
            show_a_first_window(options.state_dir, options.first_window)
    except BaseException:
        stop(options.state_dir)  # a fixture that failed to start leaves nothing running
        raise


if __name__ == "__main__":
    main(sys.argv)
