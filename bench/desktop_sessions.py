"""The desktops the benchmarks start, each as the end-to-end tests start it,
and the process of its own each desktop is measured in.

    with start(NAME, BUILD_DIR, SCRATCH) as session: ...

NAME: x11 (Xvfb + openbox), sway, kwin and gnome on this machine; labwc, and
the others again, as trixie-NAME in the Debian 13 root; hyprland and wayfire
(0.9) as vm-NAME in the virtual machine booted from the test suite's Debian 13
image (guest(); run_worker runs the benchmark in the root or the guest). A
Session says how to run windows-list in the desktop, how
to open windows in it, how to start windows-list-idled there, and which
processes are the desktop's own: the compositor first.
"""

import collections
import contextlib
import json
import os
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parent / "tests" / "e2e"
sys.path[:0] = [str(E2E), str(E2E / "wayland"), str(E2E / "kwin"), str(E2E / "gnome"),
                str(E2E / "guest")]
import debian_root  # noqa: E402
import desktops  # noqa: E402
import gnome_desktop  # noqa: E402
import kwin_desktop  # noqa: E402
import kwin_grant  # noqa: E402
import virtual_machine  # noqa: E402
import wlroots_desktops as wlroots  # noqa: E402
from helper_process import HelperProcess  # noqa: E402
from idle_companion import Companion, socket_path  # noqa: E402
from wayland_client.wayland_windows import WaylandWindows  # noqa: E402
from wlroots_windows import WlrootsWindows  # noqa: E402

HERE_DESKTOPS = ["x11", "sway", "kwin", "gnome"]
ROOT_DESKTOPS = ["trixie-sway", "trixie-labwc", "trixie-kwin", "trixie-gnome"]
ALL_DESKTOPS = HERE_DESKTOPS + ROOT_DESKTOPS
GUEST_DESKTOPS = ["vm-hyprland", "vm-wayfire"]
RESULT = "RESULT "  # the worker's line that carries its figures
STOP_WAIT_S = 120  # for an interrupted worker to stop its desktop


class Session:
    """A desktop started for a benchmark.

    label: the desktop and its version; env: a client's environment in it;
    windows_list: the argv of windows-list there; processes: {role: PID}, the
    compositor first, then what else the desktop started itself (its buses,
    the window manager); windows(count): a context manager in which `count`
    windows are open and shown; companion(): windows-list-idled started in
    the session (an idle_companion.Companion), which raises RuntimeError if
    it ends at once; asks(): in words, how windows-list reads the windows
    there now, where there is more than one way (else None); state: the
    desktop's fixture folder."""

    def __init__(self, label, env, windows_list, processes, windows, companion, state,
                 asks=lambda: None):
        self.label, self.env, self.windows_list = label, env, windows_list
        self.processes, self.windows, self.companion = processes, windows, companion
        self.state, self.asks = state, asks


def pid_in(path):
    return int(Path(path).read_text())


def version(argv, env=None):
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=env)
    except OSError:
        return "?"
    said = (done.stdout or done.stderr).strip().splitlines()
    return said[0] if said else "?"


def _processes():
    """{PID: (parent's PID, session ID)} of every process now."""
    found = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
            found[int(stat.parent.name)] = int(fields[1]), int(fields[3])
        except (OSError, ValueError, IndexError):
            continue
    return found


def family(roots, with_sessions=False):
    """roots and every process descended from them. with_sessions: also the
    processes of the sessions that roots lead, and theirs: a service that a
    session bus starts on demand is forked twice and left to init, but stays
    in the bus's session."""
    processes = _processes()
    children = collections.defaultdict(list)
    for pid, (parent, _) in processes.items():
        children[parent].append(pid)
    todo = list(roots)
    if with_sessions:
        leaders = {pid for pid in roots if processes.get(pid, (0, 0))[1] == pid}
        todo += [pid for pid, (_, session) in processes.items() if session in leaders]
    found = {}
    while todo:
        pid = todo.pop()
        if pid not in found:
            found[pid] = True
            todo += children[pid]
    return list(found)


def companion_in(argv, env):
    """windows-list-idled run as `argv` in the session of `env`; its socket is
    named after the Wayland display (on X11 it is not meant to run at all)."""
    display = env.get("WAYLAND_DISPLAY") or env.get("DISPLAY", "")
    runtime = env.get("XDG_RUNTIME_DIR") or "/tmp"
    return lambda: Companion(argv, env, socket_path(runtime, display))


@contextlib.contextmanager
def x11(build, scratch):
    state = Path(scratch) / "x11"
    desktops.start_x(state, "openbox")
    try:
        env = desktops.x_env(state)
        yield Session(
            "X11, Xvfb + " + version(["openbox", "--version"]), env, [str(build / "windows-list")],
            {"Xvfb": pid_in(state / "xvfb.pid"), "openbox": pid_in(state / "wm.pid")},
            lambda count: HelperProcess([str(build / "tests" / "window-maker"), "many",
                                         str(count)], env),
            companion_in([str(build / "windows-list-idled")], env), state)
    finally:
        desktops.stop_x(state)


WLROOTS_STARTS = {"sway": wlroots.start_sway, "labwc": wlroots.start_labwc,
                  "hyprland": wlroots.start_hyprland,
                  "wayfire": lambda state: wlroots.start_wayfire(state, with_list=True)}


@contextlib.contextmanager
def wlroots_desktop(kind, build, scratch):
    state = Path(scratch) / kind
    os.environ["WINDOWS_LIST"] = str(build / "windows-list")  # labwc's windows are counted so
    try:
        WLROOTS_STARTS[kind](state)
        windows_list, idled, wayland_windows = (
            wlroots.install_for_user(state, program) for program in (
                build / "windows-list", build / "windows-list-idled",
                build / "tests" / "e2e" / "wayland_client" / "wayland-windows"))
        env = wlroots.wayland_env(state)
        label = version([kind, "--version"], env)  # Wayfire's is its number alone
        yield Session(
            label if kind in label.lower() else f"{kind} {label}", env,
            wlroots.as_user([windows_list]),
            {kind: pid_in(state / f"{kind}.pid")},
            lambda count: WlrootsWindows(state, wayland_windows, [b"--many", str(count).encode()]),
            companion_in(wlroots.as_user([idled]), env), state)
    finally:
        wlroots.stop(state)


@contextlib.contextmanager
def kwin(build, scratch):
    """With the fixture's granted copies of windows-list and of
    windows-list-idled; windows_list is the build tree's program, which KWin
    does not grant its list (kwin_desktop.granted_argv runs the granted one),
    and the companion is the granted one, which holds KWin's window list."""
    state = Path(scratch) / "kwin"
    kwin_desktop.start(state, grants=[("--granted", build / "windows-list"),
                                      ("--granted-idled", build / "windows-list-idled")])
    try:
        env = kwin_desktop.session_env(state)
        windows_list = [str(build / "windows-list")]
        wayland_windows = build / "tests" / "e2e" / "wayland_client" / "wayland-windows"
        # The installed binary may not run here (see kwin_desktop); KWin's copy does.
        label = version([Path((state / "root").read_text()) / "kwin_wayland", "--version"])
        yield Session(
            label, env, windows_list,
            {"kwin_wayland": pid_in(state / "kwin.pid"), "session bus": pid_in(state / "bus.pid")},
            lambda count: WaylandWindows([str(wayland_windows), "--many", str(count)], env),
            lambda: kwin_desktop.granted_companion(state), state,
            asks=lambda: ("it loads a KWin script each run" if kwin_grant.uses_script(
                windows_list, env) else "it loads no KWin script"))
    finally:
        kwin_desktop.stop(state)


@contextlib.contextmanager
def opened_one_by_one(argv, env, count):
    with WaylandWindows(argv, env) as windows:
        for n in range(count):
            windows.open(f"w{n}", f"window {n}")
        yield windows


@contextlib.contextmanager
def gnome(build, scratch):
    state = Path(scratch) / "gnome"
    try:
        gnome_desktop.start(state, build)
        # As GNOME's session manager sets it for everything in the session;
        # the companion tells GNOME Shell by it.
        env = dict(gnome_desktop.client_env(state), XDG_CURRENT_DESKTOP="GNOME")
        wayland_windows = build / "tests" / "e2e" / "wayland_client" / "wayland-windows"
        yield Session(
            version(["gnome-shell", "--version"]), env, [str(build / "windows-list")],
            {"gnome-shell": pid_in(state / "shell.pid"),
             "session bus": pid_in(state / "session_bus.pid"),
             "system bus": pid_in(state / "system_bus.pid")},
            lambda count: opened_one_by_one([str(wayland_windows)], env, count),
            companion_in([str(build / "windows-list-idled")], env), state)
    finally:
        gnome_desktop.stop(state)


SESSIONS = {"x11": x11, "kwin": kwin, "gnome": gnome,
            **{kind: lambda *args, kind=kind: wlroots_desktop(kind, *args)
               for kind in WLROOTS_STARTS}}


def desktop_kind(name):
    """The desktop of NAME, without where it runs (trixie-, vm-)."""
    return name.removeprefix("trixie-").removeprefix("vm-")


def start(name, build, scratch):
    """The desktop NAME (trixie- names it in the Debian root, vm- in the
    virtual machine, where this runs then)."""
    return SESSIONS[desktop_kind(name)](build, scratch)


def default_root(build):
    """The Debian 13 root the test suite makes in BUILD_DIR."""
    return build / "tests" / "debian-trixie" / "root"


def default_guest_image(build):
    """The Debian 13 virtual machine's image the test suite makes in BUILD_DIR."""
    return build / "tests" / "guest-trixie_vm"


@contextlib.contextmanager
def guest(build, image_dir):
    """A virtual machine booted from image_dir, the build and source folders
    shared with it, as the test suite boots it: its state folder."""
    with tempfile.TemporaryDirectory(prefix="windows-list-bench-guest-") as state:
        try:
            virtual_machine.start(state, image_dir, [(build, False), (HERE.parent, True)])
            yield state
        finally:
            virtual_machine.stop(state)


def load():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def stop_on_signals():
    """SIGTERM, SIGINT and SIGHUP end the program through its finally clauses,
    which stop what it started; later ones are ignored so that nothing cuts
    that short."""
    def stop(number, _frame):
        for each in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(each, lambda *_: None)  # SIG_IGN would race with one on its way
        sys.exit(f"stopped by {signal.Signals(number).name}")

    for each in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(each, stop)


def print_result(figures):
    print(RESULT + json.dumps(figures), flush=True)


def run_worker(script, name, build, arguments, root, timeout, guest_state=None):
    """`script --worker NAME BUILD ARGUMENTS...` in a process of its own
    (inside the Debian root ROOT for its desktops, in the virtual machine of
    guest_state for its), which prints its figures with print_result; those
    figures, or None if it failed. Interrupted, it stops the worker, which
    stops its desktop, and waits for that."""
    argv = [str(script), "--worker", name, str(build), *arguments]
    if name.startswith("trixie-"):
        argv = debian_root.run_argv(root, [str(HERE.parent), str(build)],
                                    ["/usr/bin/python3", *argv])
    elif name.startswith("vm-"):
        argv = virtual_machine.run_argv(guest_state, ["/usr/bin/python3", *argv])
    else:
        argv = [sys.executable, *argv]
    worker_process = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    try:
        out = worker_process.communicate(timeout=timeout)[0]
    except subprocess.TimeoutExpired:
        print(f"{name}: no figures within {timeout} s; stopping it", file=sys.stderr)
        out = stop_worker(worker_process)
    except BaseException:
        stop_worker(worker_process)
        raise
    lines = [line for line in out.splitlines() if line.startswith(RESULT)]
    if worker_process.returncode != 0 or not lines:
        print(f"{name}: not measured (status {worker_process.returncode})", file=sys.stderr)
        return None
    return json.loads(lines[-1][len(RESULT):])


def stop_worker(worker_process):
    """What the worker wrote, once it has stopped (killed if it takes too long)."""
    worker_process.terminate()
    try:
        return worker_process.communicate(timeout=STOP_WAIT_S)[0] or ""
    except subprocess.TimeoutExpired:
        worker_process.kill()
        return worker_process.communicate()[0] or ""
