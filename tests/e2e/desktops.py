"""Virtual desktops for the end-to-end tests: Xvfb, a window manager, a Wine prefix.

Run as a script it starts or stops one of them for a CTest fixture:

    desktops.py start-x STATE_DIR [--wm openbox] [--tcp]
    desktops.py stop-x STATE_DIR
    desktops.py start-wine STATE_DIR
    desktops.py stop-wine STATE_DIR

What was started is written into STATE_DIR, so the tests and the stop step
find it again. Readiness is always polled for, never slept for.
"""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"  # called directly: the `wine` wrapper may pick wine32
WINESERVER = "/usr/lib/wine/wineserver64"


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise TimeoutError(f"gave up waiting for {what} after {timeout} s")


def display_of(state_dir):
    return (Path(state_dir) / "display").read_text().strip()


def x_env(state_dir):
    env = dict(os.environ, DISPLAY=display_of(state_dir))
    env.pop("WAYLAND_DISPLAY", None)
    return env


def wine_env(state_dir):
    return dict(x_env(state_dir), WINEPREFIX=str(Path(state_dir) / "wineprefix"), WINEDEBUG="-all")


def _x_answers(env):
    return subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL).returncode == 0


def _has_window_manager(env):
    root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                          capture_output=True, text=True).stdout
    return "window id" in root


def start_x(state_dir, wm=None, tcp=False):
    """tcp: the server listens on TCP port 6000 + its number too, as an X
    server reached through ssh's forwarding appears (DISPLAY=localhost:N)."""
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    read_end, write_end = os.pipe()
    # -noreset: an X server resets when its last client leaves, and a client
    # that connects during the reset (the window manager right after the
    # readiness check, say) is turned away.
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
         "-listen" if tcp else "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as reply:
        number = reply.readline().strip()  # Xvfb writes it once it accepts clients
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    (state / "display").write_text(f":{number}\n")
    (state / "xvfb.pid").write_text(f"{xvfb.pid}\n")
    try:
        _wait_for_desktop(state, xvfb, number, wm)
    except BaseException:
        stop_x(state_dir)  # nothing started is left running when the start fails
        raise


def _wait_for_desktop(state, xvfb, number, wm):
    env = x_env(state)
    wait_until(lambda: _x_answers(env), 60, "the X server")
    if xvfb.poll() is not None:  # lost a race for the display number to another server
        raise RuntimeError(f"Xvfb for :{number} ended at start-up")
    if wm:
        with open(state / "wm.log", "wb") as log:
            manager = subprocess.Popen([wm], env=env, stdout=log, stderr=log,
                                       start_new_session=True)
        (state / "wm.pid").write_text(f"{manager.pid}\n")
        wait_until(lambda: manager.poll() is not None or _has_window_manager(env), 60, wm)
        if manager.poll() is not None:
            said = (state / "wm.log").read_text(errors="replace").strip()
            raise RuntimeError(f"{wm} ended at start-up with status {manager.returncode}: {said}")


def stop_process(pid_file):
    if not pid_file.exists():
        return
    pid = int(pid_file.read_text())
    try:
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not _alive(pid), 5, f"process {pid} to end")
    except ProcessLookupError:
        pass
    except TimeoutError:
        os.kill(pid, signal.SIGKILL)
    pid_file.unlink()


def _alive(pid):
    try:
        # Reaps it if it is our child; otherwise just asks whether it exists.
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            return False
    except ChildProcessError:
        pass
    try:
        os.kill(pid, 0)
        return Path(f"/proc/{pid}").exists() and "zombie" not in _status(pid)
    except ProcessLookupError:
        return False


def _status(pid):
    try:
        return Path(f"/proc/{pid}/status").read_text().lower()
    except OSError:
        return "zombie"


def stop_x(state_dir):
    state = Path(state_dir)
    stop_process(state / "wm.pid")
    stop_process(state / "xvfb.pid")


def start_wine(state_dir):
    env = wine_env(state_dir)
    subprocess.run([WINE, "wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run([WINESERVER, "-w"], env=env, check=True, timeout=120)
    # One server for all the tests, and the services the first Wine program
    # starts (explorer, services.exe, ...) started here, on /dev/null: started
    # by a test's program they would inherit its output, and the test runner
    # would wait for them to let go of it.
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, start_new_session=True)
    subprocess.run([WINESERVER, "-p"], check=True, timeout=60, **quiet)
    subprocess.run([WINE, "cmd", "/c", "exit"], check=True, timeout=120, **quiet)


def stop_wine(state_dir):
    env = wine_env(state_dir)
    subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
    shutil.rmtree(Path(state_dir) / "wineprefix", ignore_errors=True)


def main(argv):
    command, state_dir = argv[1], argv[2]
    options = argv[3:]
    if command == "start-x":
        wm = options[options.index("--wm") + 1] if "--wm" in options else None
        start_x(state_dir, wm, tcp="--tcp" in options)
    elif command == "stop-x":
        stop_x(state_dir)
    elif command == "start-wine":
        start_wine(state_dir)
    elif command == "stop-wine":
        stop_wine(state_dir)
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
