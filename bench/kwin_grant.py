"""Which way windows-list read KWin's windows, for the benchmarks beside
this file.

KWin hands its window list over Wayland (org_kde_plasma_window_management)
only to a program that a .desktop file names by its absolute path in Exec=,
with the interface in X-KDE-Wayland-Interfaces (the KWin fixture's --granted
copy, tests/e2e/kwin/kwin_desktop.py); every other program gets KWin's
scripting instead. The scripting way loads a KWin script over the session
bus, the granted way never does: uses_script() watches the bus for that.
"""

import os
import select
import subprocess
import time

SCRIPTING = "org.kde.kwin.Scripting"
MARK = "org.quorbelin.WindowsListBench"  # a signal of ours that ends the watch
MONITOR_WAIT_S = 10


def uses_script(argv, env):
    """Whether one run of `argv` loaded a KWin script: the session bus is
    watched (dbus-monitor) for calls to KWin's scripting while it runs."""
    monitor = subprocess.Popen(["dbus-monitor", "--session", f"interface='{SCRIPTING}'",
                                f"interface='{MARK}'"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        seen = _lines_until(monitor, "NameAcquired")  # the bus named it: it watches
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        # The program waited for KWin's answers, so the bus passed its calls
        # to the monitor before this signal, which comes last on the same socket.
        subprocess.run(["dbus-send", "--session", "--type=signal", "/", f"{MARK}.Done"], env=env,
                       check=True, timeout=MONITOR_WAIT_S)
        seen = _lines_until(monitor, f"interface={MARK}", seen)
    finally:
        monitor.kill()
        monitor.wait()
    return f"interface={SCRIPTING}" in seen


def _lines_until(monitor, text, seen=""):
    """`seen` and what the monitor printed after it, up to where `text` is."""
    deadline = time.monotonic() + MONITOR_WAIT_S
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([monitor.stdout], [], [], left)[0]:
            raise TimeoutError(f"dbus-monitor printed no {text!r} in {MONITOR_WAIT_S} s")
        chunk = os.read(monitor.stdout.fileno(), 65536)
        if not chunk:
            raise RuntimeError(f"dbus-monitor ended before it printed {text!r}")
        seen += chunk.decode(errors="replace")
    return seen
