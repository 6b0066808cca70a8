"""Builds windows-list's .deb and .rpm as if released before a GNOME Shell:
their 45 variant names GNOME Shell 45 to N alone (the build option
WINDOWS_LIST_TEST_NEWEST_GNOME_SHELL, for tests only). The tests install them
in the Debian roots, whose GNOME Shell is newer.

Usage: older_packages.py SOURCE_DIR OUT_DIR N...
Writes OUT_DIR/named-to-N/windows-list.deb and windows-list.rpm for each N,
from one Release build of the Linux programs in OUT_DIR/build (the programs
are the same for every N; only the extension's metadata differs).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path


def run(*command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout, done.stderr, sep="\n")
        raise SystemExit(f"{command[0]} ended with status {done.returncode}")


def main(source, out, *named_to):
    out = Path(out)
    build = out / "build"
    for newest in named_to:
        run("cmake", "-S", source, "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_INSTALL_PREFIX=/usr", "-DWINDOWS_LIST_TESTS=OFF",
            "-DWINDOWS_LIST_WINDOWS_BUILDS=OFF", f"-DWINDOWS_LIST_TEST_NEWEST_GNOME_SHELL={newest}")
        run("cmake", "--build", str(build), "-j", str(os.cpu_count() or 2))
        for made in [*build.glob("*.deb"), *build.glob("*.rpm")]:
            made.unlink()
        as_root = [] if os.geteuid() == 0 else ["fakeroot"]
        run(*as_root, "cpack", "-G", "DEB;RPM", cwd=build)
        folder = out / f"named-to-{newest}"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for suffix in ("deb", "rpm"):
            (made,) = build.glob(f"*.{suffix}")
            shutil.copy(made, folder / f"windows-list.{suffix}")
        print(f"{folder}: the packages naming GNOME Shell 45 to {newest}")


if __name__ == "__main__":
    main(*sys.argv[1:])
