"""Headless KWin (KDE Plasma's compositor) for the end-to-end tests.

Run as a script it starts or stops KWin for a CTest fixture:

    kwin_desktop.py start STATE_DIR [--fake-input PROGRAM] [--granted PROGRAM]
                          [--granted-idled PROGRAM] [--wrapped]
    kwin_desktop.py stop STATE_DIR

KWin gets a session bus of its own, private XDG folders and Xwayland. What a
client needs to reach it is written to STATE_DIR/environment.json; the tests
read it with session_env().

With --fake-input, a copy of PROGRAM (kwin-fake-input, input KWin counts as
the user's) is authorised to use KWin's fake input protocol: KWin allows it
only to a client that a .desktop file in its data folder names by exact path,
read when KWin starts. fake_input_argv() runs the copy.

With --granted, a copy of PROGRAM (windows-list) is granted KWin's
window-management protocol the same way, as the program's installed .desktop
file grants the installed program; granted_argv() runs the copy. The build
tree's own program stays ungranted: KWin offers it no such global.

With --wrapped, KWin is started as Plasma starts it, through
kwin_wayland_wrapper, which starts it again when it dies.

With --granted-idled, a copy of PROGRAM (windows-list-idled) is granted the
same protocol, so that it holds KWin's window list and hands it to
windows-list with the idle time. The fixture does not run it: a test starts
and stops it with granted_companion().
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import desktops  # noqa: E402  (wait_until, stop_process)
from idle_companion import Companion, socket_path  # noqa: E402

SOCKET = "wayland-kwin"
# KWin tells this script once Xwayland is up, with DISPLAY set.
XWAYLAND_HOOK = """#!/bin/sh
printf '%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" > "$XDG_RUNTIME_DIR/x11.tmp"
mv "$XDG_RUNTIME_DIR/x11.tmp" "$XDG_RUNTIME_DIR/x11"
"""


def session_env(state_dir, base=None):
    """The environment of a program in the KWin session, without X11 or another Wayland."""
    env = dict(base if base is not None else os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env.update(json.loads((Path(state_dir) / "environment.json").read_text()))
    return env


def x11_env(state_dir):
    """The same session seen as X11 clients of its Xwayland see it."""
    env = session_env(state_dir)
    root = Path((Path(state_dir) / "root").read_text())
    display, authority = (root / "runtime" / "x11").read_text().splitlines()[:2]
    env.pop("WAYLAND_DISPLAY")
    env["DISPLAY"] = display
    if authority:
        env["XAUTHORITY"] = authority
    return env


# The copies a .desktop file grants an interface of KWin's: {option: (copy's name, interface)}.
GRANTS = {
    "--fake-input": ("kwin-fake-input", "org_kde_kwin_fake_input"),
    "--granted": ("windows-list", "org_kde_plasma_window_management"),
    "--granted-idled": ("windows-list-idled", "org_kde_plasma_window_management"),
}


def _granted_copy_argv(state_dir, name):
    """Runs a granted copy in KWin's own mount namespace and root: KWin
    knows a client by the path of its executable as KWin sees it, and from
    another mount namespace (each run inside a Debian root has its own) that
    path would be the one outside the root, which no .desktop file names."""
    state = Path(state_dir)
    copy = Path((state / "root").read_text()) / name
    kwin = (state / "kwin.pid").read_text().strip()
    return ["nsenter", f"--target={kwin}", "--mount", "--root", "--wd", str(copy)]


def fake_input_argv(state_dir):
    return _granted_copy_argv(state_dir, GRANTS["--fake-input"][0])


def granted_argv(state_dir):
    """windows-list as KWin grants it its window-management protocol."""
    return _granted_copy_argv(state_dir, GRANTS["--granted"][0])


def granted_idled_argv(state_dir):
    """windows-list-idled as KWin grants it its window-management protocol."""
    return _granted_copy_argv(state_dir, GRANTS["--granted-idled"][0])


def granted_companion(state_dir):
    """The granted windows-list-idled, running (nsenter execs it: its PID is
    the Popen's) and ready once its socket is there; stopped by PID on exit."""
    env = session_env(state_dir)
    return Companion(granted_idled_argv(state_dir), env,
                     socket_path(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))


def _grant(root, data, program, name, interface):
    copy = root / name
    shutil.copy(program, copy)
    applications = data / "applications"
    applications.mkdir(exist_ok=True)
    (applications / f"windows-list-test-{name}.desktop").write_text(f"""[Desktop Entry]
Type=Application
Name=windows-list test {name}
Exec={copy}
NoDisplay=true
X-KDE-Wayland-Interfaces={interface}
""")


def _applications_menu(config):
    """KWin 6 looks .desktop files up through the applications menu, and
    without a menu file finds none at all; a real Plasma session ships one."""
    menus = config / "menus"
    menus.mkdir()
    (menus / "applications.menu").write_text(
        "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n")


def _bus_has_kwin(env):
    call = subprocess.run(
        ["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
         "-m", "org.freedesktop.DBus.NameHasOwner", "org.kde.KWin"],
        env=env, capture_output=True, text=True, timeout=10)
    return call.stdout.strip() == "(true,)"


def start(state_dir, grants=(), wrapped=False):
    """`grants`: (option of GRANTS, program) pairs. `wrapped`: KWin started as
    Plasma starts it, through kwin_wayland_wrapper, which holds the Wayland
    socket and starts KWin again when it dies (kwin_child() is KWin itself)."""
    stop(state_dir)  # what an earlier start of this fixture may have left running
    try:
        _start(state_dir, grants, wrapped)
    except BaseException:
        stop(state_dir)
        raise


def kwin_child(state_dir):
    """The PID of the KWin that kwin_wayland_wrapper runs now; None between two."""
    wrapper = (Path(state_dir) / "kwin.pid").read_text().strip()
    for status in Path("/proc").glob("[0-9]*/status"):
        try:
            fields = dict(line.split(":\t", 1) for line in status.read_text().splitlines()
                          if ":\t" in line)
        except (OSError, ValueError):
            continue
        if fields.get("Name") == "kwin_wayland" and fields.get("PPid") == wrapper:
            return int(status.parent.name)
    return None


def _x11_socket_folder():
    """KWin starts Xwayland only if the X11 sockets' folder is there, as a machine's
    start-up makes it; an X server makes it too, but none may have run yet."""
    folder = Path("/tmp/.X11-unix")
    try:
        folder.mkdir()
        folder.chmod(0o1777)
    except FileExistsError:
        pass


def _wayland_socket(runtime, wrapped):
    """The Wayland socket KWin serves: the wrapper names its own (wayland-0
    here, whatever --socket says)."""
    if not wrapped:
        return SOCKET if (runtime / SOCKET).exists() else None
    sockets = sorted(path.name for path in runtime.glob("wayland-*") if path.is_socket())
    return sockets[0] if sockets else None


def _start(state_dir, grants, wrapped):
    state = Path(state_dir)
    _x11_socket_folder()
    state.mkdir(parents=True, exist_ok=True)
    # Away from the build tree: socket paths are short, and nothing of it outlives the fixture.
    root = Path(tempfile.mkdtemp(prefix="windows-list-kwin-"))
    (state / "root").write_text(str(root))
    folders = {name: root / name for name in ("runtime", "config", "cache", "data")}
    for folder in folders.values():
        folder.mkdir(mode=0o700)
    # The installed binary carries a file capability that containers may refuse.
    kwin = root / "kwin_wayland"
    shutil.copy("/usr/bin/kwin_wayland", kwin)
    for option, program in grants:
        _grant(root, folders["data"], program, *GRANTS[option])
    if grants:
        _applications_menu(folders["config"])
    hook = root / "xwayland-up"
    hook.write_text(XWAYLAND_HOOK)
    hook.chmod(0o755)

    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(XDG_RUNTIME_DIR=str(folders["runtime"]), XDG_CONFIG_HOME=str(folders["config"]),
               XDG_CACHE_HOME=str(folders["cache"]), XDG_DATA_HOME=str(folders["data"]),
               NO_AT_BRIDGE="1")
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", f"--address=unix:path={root / 'bus'}",
         f"--print-address={write_end}"],
        pass_fds=[write_end], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    (state / "bus.pid").write_text(f"{bus.pid}\n")
    with os.fdopen(read_end) as reply:
        env["DBUS_SESSION_BUS_ADDRESS"] = reply.readline().strip()
    if not env["DBUS_SESSION_BUS_ADDRESS"]:
        raise RuntimeError("dbus-daemon did not start")

    # The wrapper finds kwin_wayland by name: the copy comes first.
    program = [shutil.which("kwin_wayland_wrapper")] if wrapped else [str(kwin)]
    env["PATH"] = f"{root}:{env['PATH']}"
    with open(state / "kwin.log", "wb") as log:
        compositor = subprocess.Popen(
            [*program, "--virtual", "--width", "1280", "--height", "800", "--xwayland",
             "--no-lockscreen", "--socket", SOCKET, str(hook)],
            env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
    (state / "kwin.pid").write_text(f"{compositor.pid}\n")

    def ready():
        if compositor.poll() is not None:
            raise RuntimeError(f"KWin ended at start-up with status {compositor.returncode}; "
                               f"see {state / 'kwin.log'}")
        return ((folders["runtime"] / "x11").exists()
                and _wayland_socket(folders["runtime"], wrapped) and _bus_has_kwin(env))

    desktops.wait_until(ready, 60, "KWin with Xwayland")
    (state / "environment.json").write_text(json.dumps({
        "XDG_RUNTIME_DIR": env["XDG_RUNTIME_DIR"],
        "DBUS_SESSION_BUS_ADDRESS": env["DBUS_SESSION_BUS_ADDRESS"],
        "WAYLAND_DISPLAY": _wayland_socket(folders["runtime"], wrapped),
        "NO_AT_BRIDGE": "1",
    }))


def stop(state_dir):
    state = Path(state_dir)
    child = kwin_child(state_dir) if (state / "kwin.pid").exists() else None
    desktops.stop_process(state / "kwin.pid")  # KWin stops its Xwayland
    if child is not None:  # a wrapper's: gone with it, or now
        (state / "kwin_child.pid").write_text(f"{child}\n")
        desktops.stop_process(state / "kwin_child.pid")
    desktops.stop_process(state / "bus.pid")
    root_file = state / "root"
    if root_file.exists():
        shutil.rmtree(root_file.read_text(), ignore_errors=True)
        root_file.unlink()
    (state / "environment.json").unlink(missing_ok=True)


if __name__ == "__main__":
    command, state_dir = sys.argv[1:3]
    if command == "start":
        options = [option for option in sys.argv[3:] if option != "--wrapped"]
        grants = list(zip(options[::2], options[1::2]))
        if any(option not in GRANTS for option, _ in grants) or len(options) % 2:
            raise SystemExit(f"usage: {sys.argv[0]} start STATE_DIR [OPTION PROGRAM]...")
        start(state_dir, grants, "--wrapped" in sys.argv[3:])
    else:
        stop(state_dir)
