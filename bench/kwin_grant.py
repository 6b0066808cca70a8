"""The two ways windows-list reads KWin's windows, side by side in one KWin
session, for the benchmarks beside this file.

KWin hands its window list over Wayland (org_kde_plasma_window_management)
only to a program that a .desktop file names by its absolute path in Exec=,
with the interface in X-KDE-Wayland-Interfaces; every other program gets
KWin's scripting instead. grant() makes a copy of windows-list that such a
file names, in a data folder put first in XDG_DATA_DIRS; the build's own
windows-list stays unnamed. KWin reads the file when it starts, so grant()
comes before kwin_desktop.start(), which passes XDG_DATA_DIRS and
XDG_CONFIG_DIRS on to KWin.

uses_script() tells which way a program went: the scripting way loads a
KWin script over the session bus, the granted way never does.
"""

import os
import select
import shutil
import subprocess
import time
from pathlib import Path

INTERFACE = "org_kde_plasma_window_management"
SCRIPTING = "org.kde.kwin.Scripting"
MARK = "org.quorbelin.WindowsListBench"  # a signal of ours that ends the watch
MONITOR_WAIT_S = 10


def grant(folder, program):
    """A copy of `program` in `folder` that KWin grants its window list to;
    its path. Sets XDG_DATA_DIRS and XDG_CONFIG_DIRS of this process."""
    folder = Path(folder)
    data, config = folder / "share", folder / "config"
    (data / "applications").mkdir(parents=True)
    (config / "menus").mkdir(parents=True)
    copy = folder / "windows-list"
    shutil.copy2(program, copy)
    (data / "applications" / "windows-list-granted.desktop").write_text(f"""[Desktop Entry]
Type=Application
Name=windows-list, granted the window list
Exec={copy}
NoDisplay=true
X-KDE-Wayland-Interfaces={INTERFACE}
""")
    # KWin 6 looks .desktop files up through the applications menu and finds
    # none without a menu file; a real Plasma session ships one.
    (config / "menus" / "applications.menu").write_text(
        "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n")
    os.environ["XDG_DATA_DIRS"] = ":".join(
        [str(data), os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")])
    os.environ["XDG_CONFIG_DIRS"] = ":".join(
        [str(config), os.environ.get("XDG_CONFIG_DIRS", "/etc/xdg")])
    return str(copy)


def uses_script(program, env):
    """Whether one run of `program` loaded a KWin script: the session bus is
    watched (dbus-monitor) for calls to KWin's scripting while it runs."""
    monitor = subprocess.Popen(["dbus-monitor", "--session", f"interface='{SCRIPTING}'",
                                f"interface='{MARK}'"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        seen = _lines_until(monitor, "NameAcquired")  # the bus named it: it watches
        subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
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
