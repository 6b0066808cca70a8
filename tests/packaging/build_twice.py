"""Builds the release packages twice, as two people would: from two copies of
this tree at different paths, in different time zones and with different
umasks; each with scripts/package.sh into its own folders. The packaging tests
read both.

Usage: build_twice.py SOURCE_DIR STATE_DIR [SKIP_DIR...]
(SKIP_DIR: build folders inside the tree, left out of the copy.)
Writes the packages into STATE_DIR/first and STATE_DIR/elsewhere/second-build.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path


def first_tree(state_dir):
    return Path(state_dir) / "windows-list"


def first_build(state_dir):
    return Path(state_dir) / "first"


def second_build(state_dir):
    return Path(state_dir) / "elsewhere" / "second-build"


def _left_out(source, skip):
    skip = {Path(path).resolve() for path in skip}

    def ignore(directory, names):
        here = Path(directory).resolve()
        return [name for name in names
                if name == "__pycache__"
                or (here == source and name.startswith("build"))  # the tree's own build folders
                or here / name in skip]
    return ignore


def package(source, out_dir, env=None, umask=None):
    run = subprocess.run([str(source / "scripts" / "package.sh"), str(out_dir)],
                         capture_output=True, text=True, env=env,
                         preexec_fn=None if umask is None else lambda: os.umask(umask))
    print(run.stdout, run.stderr, sep="", end="")
    if run.returncode != 0:
        raise SystemExit(f"scripts/package.sh in {source} failed with status {run.returncode}")


def main(source, state_dir, *skip):
    source = Path(source).resolve()
    state = Path(state_dir)
    shutil.rmtree(state, ignore_errors=True)
    # Both from one snapshot of the tree, which others may be editing; at a
    # different depth and under different names, so any path left in a file shows.
    tree = first_tree(state)
    second_tree = state / "elsewhere" / "another-checkout"
    shutil.copytree(source, tree, symlinks=True, ignore=_left_out(source, skip))
    shutil.copytree(tree, second_tree, symlinks=True)
    package(tree, first_build(state))
    # UTC+14 (a POSIX zone: no tzdata needed) and a private umask: neither may
    # show in the packages.
    package(second_tree, second_build(state), env=dict(os.environ, TZ="KIT-14"), umask=0o077)


if __name__ == "__main__":
    main(*sys.argv[1:])
