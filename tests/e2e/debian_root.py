"""Debian roots for the end-to-end tests: newer desktops than this machine's,
in a folder, made with mmdebstrap from the Debian mirror that this machine's
apt already uses, and programs run inside them.

    debian_root.py make ROOT SUITE PACKAGE...   makes ROOT, unless it is there
                                                from the same suite and packages
                                                (PACKAGE/RELEASE: from another
                                                release, trixie-backports say)
    debian_root.py run ROOT DIR... -- ARGV...   runs ARGV chrooted into ROOT,
                                                with each DIR seen at its own path

Every run gets a private mount namespace: proc, /dev, /sys and the DIRs are
mounted into ROOT there only, and the kernel takes them down when the last
process of the run ends. The machine's own mount table never holds a mount
inside ROOT, so removing ROOT can never reach the machine's /dev.
"""

import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

STAMP = ".windows-list-root"  # beside ROOT: what ROOT was made from
DEBIAN_SOURCES = ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list")),
                  *sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))]


def _apt_sources(paths=DEBIAN_SOURCES):
    """(uri, suite) for every `deb` line or stanza of apt's sources."""
    found = []
    for path in paths:
        try:
            text = Path(path).read_text()
        except OSError:
            continue
        if path.endswith(".sources"):  # deb822: stanzas of "Field: value"
            for stanza in re.split(r"\n\s*\n", text):
                fields = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", stanza, re.MULTILINE))
                if "deb" in fields.get("Types", "").split() and fields.get("Enabled") != "no":
                    found += [(uri, suite) for uri in fields.get("URIs", "").split()
                              for suite in fields.get("Suites", "").split()]
        else:
            for line in text.splitlines():
                words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
                if len(words) >= 3 and words[0] == "deb":
                    found.append((words[1], words[2]))
    return found


def debian_mirror():
    """The Debian archive apt fetches this release's packages from."""
    codename = dict(re.findall(r'^(\w+)="?([^"\n]*)"?$', Path("/etc/os-release").read_text(),
                               re.MULTILINE)).get("VERSION_CODENAME")
    sources = _apt_sources()
    # Its codename, else a release named otherwise ("stable"), never the
    # security, updates or backports archives.
    for wanted in (lambda suite: suite == codename, lambda suite: "-" not in suite):
        for uri, suite in sources:
            if wanted(suite):
                return uri
    raise RuntimeError(f"apt's sources name no Debian mirror: {sources}")


def _mounts_under(root):
    """Mount points inside root in this mount namespace, deepest first."""
    inside = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        point = line.split()[4].replace("\\040", " ")
        if point == str(root) or point.startswith(f"{root}/"):
            inside.append(point)
    return sorted(inside, key=len, reverse=True)


def remove_root(root):
    """Deletes root, never through a mount: anything mounted inside is taken down first."""
    root = Path(root).resolve()
    for point in _mounts_under(root):
        subprocess.run(["umount", "-R", point], check=False)
    if _mounts_under(root):
        raise RuntimeError(f"{root} still has mounts inside; not removing it")
    shutil.rmtree(root, ignore_errors=True)


def archives(suite, packages, mirror):
    """mmdebstrap's mirror arguments: the suite's archive, and that of every
    other release a package is named with (PACKAGE/RELEASE), which apt then
    installs it from."""
    releases = sorted({package.split("/", 1)[1] for package in packages if "/" in package})
    return [mirror, *(f"deb {mirror} {release} main" for release in releases if release != suite)]


def make(root, suite, packages):
    root = Path(root).resolve()
    stamp = root.parent / f"{root.name}{STAMP}"
    wanted = hashlib.sha256(json.dumps([suite, sorted(packages)]).encode()).hexdigest()
    if root.is_dir() and stamp.exists() and stamp.read_text().strip() == wanted:
        print(f"{root}: reused ({suite})")
        return
    stamp.unlink(missing_ok=True)
    remove_root(root)
    building = root.parent / f"{root.name}.new"
    remove_root(building)
    root.parent.mkdir(parents=True, exist_ok=True)
    options = ["--variant=apt", f"--include={','.join(packages)}"]
    if suite in ("unstable", "sid"):
        # Its Release file is valid a week; a machine with a clock ahead of the archive's says expired.
        options.append('--aptopt=Acquire::Check-Valid-Until "false"')
    # mmdebstrap mounts proc, sys and parts of /dev into the tree while it
    # installs: in a namespace of its own those go with it, however it ends.
    subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "mmdebstrap",
                    *options, suite, str(building), *archives(suite, packages, debian_mirror())],
                   check=True, stdin=subprocess.DEVNULL)
    # X11 servers put their sockets here; on a real machine systemd-tmpfiles makes it.
    x11 = building / "tmp" / ".X11-unix"
    x11.mkdir(exist_ok=True)
    x11.chmod(0o1777)
    building.rename(root)
    stamp.write_text(wanted + "\n")
    print(f"{root}: made ({suite})")


def run_argv(root, dirs, argv):
    """The command line that runs argv inside root (see run)."""
    return ["unshare", "--mount", "--propagation", "private", "--", sys.executable,
            str(Path(__file__).resolve()), "enter", str(root), *dirs, "--", *argv]


def _mount(*args):
    subprocess.run(["mount", *args], check=True)


def _enter(root, dirs, argv):
    """In a private mount namespace already: mounts, chroot, exec."""
    root = Path(root).resolve()
    _mount("-t", "proc", "proc", str(root / "proc"))
    for system in ("dev", "sys"):
        _mount("--rbind", f"/{system}", str(root / system))
        _mount("--make-rslave", str(root / system))
    shown = []
    for folder in sorted(str(Path(d).resolve()) for d in dirs):
        if any(folder == s or folder.startswith(f"{s}/") for s in shown):
            continue  # already seen through its parent
        target = root / folder.lstrip("/")
        target.mkdir(parents=True, exist_ok=True)
        _mount("--bind", folder, str(target))
        shown.append(folder)
    cwd = os.getcwd()
    os.chroot(root)
    os.chdir(cwd if Path(cwd).is_dir() else "/")
    os.execvp(argv[0], argv)


def main(argv):
    command = argv[1]
    if command == "make":
        make(argv[2], argv[3], argv[4:])
    elif command in ("run", "enter"):
        split = argv.index("--")
        root, dirs, program = argv[2], argv[3:split], argv[split + 1:]
        if command == "enter":
            _enter(root, dirs, program)
        os.execvp("unshare", run_argv(root, dirs, program))
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
