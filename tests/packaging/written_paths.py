"""What a command writes on the file system, as strace sees it: every file
opened for writing or made, folder made, link made or name renamed to, by the
command and every process it starts, whether or not it was allowed to."""

import re
import shutil
import subprocess
import tempfile
from pathlib import Path

CALLS = ("open", "openat", "creat", "mkdir", "mkdirat", "symlink", "symlinkat", "link", "linkat",
         "rename", "renameat", "renameat2")
LINE = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(?: (\w+))?")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
WRITING = re.compile(r"O_WRONLY|O_RDWR|O_CREAT")


def written_paths(argv, **kwargs):
    """(the command's run, the absolute paths it wrote or tried to write)."""
    with tempfile.TemporaryDirectory() as scratch:
        trace = Path(scratch, "trace")
        strace = [shutil.which("strace"), "-f", "-qq", "-s", "4096",
                  "-e", "trace=" + ",".join(CALLS), "-o", str(trace)]
        run = subprocess.run([*strace, *argv], capture_output=True, text=True, timeout=300,
                             **kwargs)
        return run, paths_in(trace.read_text(), kwargs.get("cwd"))


def paths_in(trace, cwd=None):
    paths = set()
    for line in trace.splitlines():
        call = LINE.match(line)
        if not call:
            continue
        name, arguments, result, error = call.groups()
        if error == "EEXIST" or (name in ("open", "openat") and not WRITING.search(arguments)):
            continue
        names = [name for name in QUOTED.findall(arguments) if name]
        if not names:
            continue
        # The path made: the first of mkdir and open, the last of links and renames.
        path = names[0] if name.startswith(("open", "creat", "mkdir")) else names[-1]
        paths.add(str(Path(cwd or "/", path)))
    return paths


def outside(paths, *allowed):
    """The paths under none of the allowed folders."""
    return sorted(path for path in paths
                  if not any(Path(path) == Path(folder) or Path(folder) in Path(path).parents
                             for folder in allowed))
