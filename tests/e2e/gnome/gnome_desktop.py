"""Headless GNOME Shell on Wayland for the end-to-end tests and the benchmark,
with windows-list's shell extension installed and enabled before it starts.

    gnome_desktop.py start STATE_DIR BUILD_DIR
    gnome_desktop.py stop STATE_DIR
    gnome_desktop.py start-packaged STATE_DIR BUILD_DIR DEB
    gnome_desktop.py stop-packaged STATE_DIR

start installs the build (cmake --install) into STATE_DIR/prefix, whose share
folder the shell searches for extensions (tests may start a shell without it);
start-packaged installs the Debian package DEB with dpkg instead, into the
system itself (a Debian root of the tests: its maintainer scripts choose the
variant and check the shell), and stop-packaged purges it again and fails if
anything of it is left. Both then start a session bus, a stand-in
system bus (the shell ends at start-up without one) and the shell, and closes
the overview the shell starts in. What the clients need to reach it is written
to STATE_DIR/env.json; stop ends every process start began, by PID.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import desktops  # noqa: E402

UUID = "windows-list@quorbelin-drovenik"
SHELL = ("org.gnome.Shell", "/org/gnome/Shell")
WAYLAND_DISPLAY = "wayland-windows-list"
PROCESSES = ("shell", "session_bus", "system_bus")  # stopped in this order


def client_env(state_dir):
    """The environment of a program run inside the desktop: native Wayland, with
    Xwayland's display for X11 clients."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env.update(json.loads((Path(state_dir) / "env.json").read_text()))
    return env


def gdbus_call(env, destination, path, method, *args, timeout=10):
    """gdbus's answer as text; raises CalledProcessError when the call fails."""
    return subprocess.run(
        ["gdbus", "call", "--session", "-d", destination, "-o", path, "-m", method, *args],
        env=env, check=True, capture_output=True, text=True, timeout=timeout).stdout.strip()


def shell_property(env, name):
    return gdbus_call(env, *SHELL, "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", name)


def answers(call):
    try:
        call()
        return True
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return False


def start_bus(env):
    """A bus daemon, and its address once it takes connections. The services it
    starts (dconf among them) get `env`, so that they keep to the private home."""
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                           env=env, pass_fds=[write_end], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as reply:
        address = reply.readline().strip()
    if not address:
        bus.kill()
        bus.wait()
        raise RuntimeError("dbus-daemon did not start")
    return bus, address


def extension_folder(state_dir):
    """Where install_extension puts the extension for GNOME Shell to find."""
    return Path(state_dir) / "prefix" / "share" / "gnome-shell" / "extensions" / UUID


def install_extension(build_dir, state_dir):
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix",
                    str(Path(state_dir) / "prefix"), "--component", "gnome-shell-extension"],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    installed = extension_folder(state_dir)
    if not (installed / "extension.js").exists():
        raise RuntimeError(f"cmake --install put no extension in {installed}")


def _xwayland_of(shell_pid):
    """Xwayland's display and authority file, from the command line of the
    shell's Xwayland child; None until it runs."""
    for status in Path("/proc").glob("[0-9]*/status"):
        try:
            fields = dict(line.split(":\t", 1) for line in status.read_text().splitlines()
                          if ":\t" in line)
            if fields.get("Name") != "Xwayland" or int(fields["PPid"]) != shell_pid:
                continue
            args = (status.parent / "cmdline").read_bytes().decode().split("\0")
        except (OSError, ValueError, KeyError):
            continue
        display = next((arg for arg in args if arg.startswith(":")), None)
        auth = args[args.index("-auth") + 1] if "-auth" in args else ""
        return (display, auth) if display else None
    return None


def start(state_dir, build_dir, with_extension=True, data_dir=None):
    """The shell with the build's extension installed, or none; `data_dir`: a
    folder searched first for extensions (DATA_DIR/gnome-shell/extensions)."""
    state = Path(state_dir)
    if state.exists():
        stop(state_dir)  # what an earlier start may have left
        shutil.rmtree(state)
    home, prefix = state / "home", state / "prefix"
    home.mkdir(parents=True, mode=0o700)
    # Away from the build tree: the sockets in it need short paths (a socket
    # address holds 108 bytes), however deep the build folder is.
    runtime = Path(tempfile.mkdtemp(prefix="windows-list-gnome-"))
    (state / "runtime").write_text(str(runtime))
    if with_extension:
        install_extension(build_dir, state_dir)

    env = {
        "HOME": str(home),
        "XDG_RUNTIME_DIR": str(runtime),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_DATA_DIRS": ":".join([*([str(data_dir)] if data_dir else []),
                                   str(prefix / "share"), "/usr/local/share", "/usr/share"]),
    }
    for name, variable in (("session_bus", "DBUS_SESSION_BUS_ADDRESS"),
                           ("system_bus", "DBUS_SYSTEM_BUS_ADDRESS")):
        bus, env[variable] = start_bus(dict(os.environ, **env))
        (state / f"{name}.pid").write_text(f"{bus.pid}\n")
    (state / "env.json").write_text(json.dumps(env))
    shell_env = client_env(state_dir)
    shell_env.update(GSETTINGS_BACKEND="dconf")
    for schema, key, value in (
            ("org.gnome.shell", "enabled-extensions", f"['{UUID}']"),
            ("org.gnome.desktop.interface", "enable-animations", "false"),  # minimising at once
            ("org.gnome.desktop.session", "idle-delay", "uint32 0"),  # no blank screen, no lock
            ("org.gnome.desktop.screensaver", "lock-enabled", "false")):
        subprocess.run(["gsettings", "set", schema, key, value], env=shell_env, check=True,
                       timeout=30)

    start_shell(state_dir)


def start_shell(state_dir):
    """GNOME Shell on the state's buses, ready once it has closed the overview
    it starts in and runs Xwayland; its Xwayland's display is written to
    env.json."""
    state = Path(state_dir)
    env = json.loads((state / "env.json").read_text())
    for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"):
        env.pop(name, None)
    (state / "env.json").write_text(json.dumps(env))
    shell_env = client_env(state_dir)
    shell_env.update(GSETTINGS_BACKEND="dconf", NO_AT_BRIDGE="1")
    with open(state / "shell.log", "ab") as log:
        shell = subprocess.Popen(
            ["gnome-shell", "--headless", "--wayland", "--wayland-display", WAYLAND_DISPLAY,
             "--virtual-monitor", "1280x800"],
            env=shell_env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
    (state / "shell.pid").write_text(f"{shell.pid}\n")

    def up(call):
        if shell.poll() is not None:
            raise RuntimeError(f"gnome-shell ended at start-up with status {shell.returncode};"
                               f" see {state / 'shell.log'}")
        return answers(call)

    client = client_env(state_dir)
    desktops.wait_until(lambda: up(lambda: shell_property(client, "ShellVersion")), 120,
                        "GNOME Shell on the session bus")
    # Focus is unreliable while the start-up overview is open.
    desktops.wait_until(lambda: "true" in shell_property(client, "OverviewActive"), 60,
                        "the start-up overview")
    gdbus_call(client, *SHELL, "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell",
               "OverviewActive", "<false>")
    desktops.wait_until(lambda: "false" in shell_property(client, "OverviewActive"), 60,
                        "the overview to close")
    desktops.wait_until(lambda: _xwayland_of(shell.pid), 60, "Xwayland")
    display, auth = _xwayland_of(shell.pid)
    env.update(WAYLAND_DISPLAY=WAYLAND_DISPLAY, DISPLAY=display, XAUTHORITY=auth)
    (state / "env.json").write_text(json.dumps(env))


def stop_shell(state_dir):
    """The shell alone, its buses left running."""
    desktops.stop_process(Path(state_dir) / "shell.pid")


def stop(state_dir):
    state = Path(state_dir)
    for name in PROCESSES:
        desktops.stop_process(state / f"{name}.pid")
    runtime = state / "runtime"
    if runtime.is_file():
        shutil.rmtree(runtime.read_text(), ignore_errors=True)
        runtime.unlink()


PACKAGE = "windows-list"


def dpkg(*args):
    return subprocess.run(["dpkg", *args], check=True, capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL).stdout


def purge_package():
    """dpkg --purge windows-list, and the paths of it left in the system."""
    dpkg("--purge", PACKAGE)
    return [str(path) for top in ("/usr", "/etc", "/var") for path in Path(top).rglob("*")
            if PACKAGE in path.name and not path.is_relative_to("/var/lib/dpkg")]


def start_packaged(state_dir, build_dir, deb):
    purge_package()  # what a run that did not end left
    said = dpkg("-i", deb)
    start(state_dir, build_dir, with_extension=False)
    (Path(state_dir) / "dpkg.txt").write_text(said)


def stop_packaged(state_dir):
    stop(state_dir)
    left = purge_package()
    if left:
        raise SystemExit(f"purged, {PACKAGE} left {left}")


def main(argv):
    if argv[1] in ("start", "start-packaged"):
        try:
            if argv[1] == "start":
                start(argv[2], argv[3])
            else:
                start_packaged(argv[2], argv[3], argv[4])
        except BaseException:
            stop(argv[2])  # leave nothing running behind a failed start
            raise
    elif argv[1] == "stop":
        stop(argv[2])
    elif argv[1] == "stop-packaged":
        stop_packaged(argv[2])
    else:
        raise SystemExit(f"unknown command {argv[1]}")


if __name__ == "__main__":
    main(sys.argv)
