"""A virtual machine with a GPU, for the desktops that need a DRM device
(Hyprland, Wayfire 0.9): a QEMU guest under TCG (no KVM needed) with a
virtio GPU, booted from a Debian root that the suite makes itself, in which
the end-to-end fixtures and cases run unchanged.

    virtual_machine.py make DIR SUITE PACKAGE...
        makes the guest's Debian root (DIR/root, as debian_root.py makes one)
        and from it the disk image DIR/image.ext4 with its kernel, unless they
        are there from the same suite, packages and init
    virtual_machine.py start STATE DIR [--cpus N] SHARE... [--read-only SHARE...]
        boots a guest from DIR's image, with the host's SHARE folders seen at
        their own paths; ready once the agent in it answers
    virtual_machine.py run STATE -- ARGV...
        runs ARGV in the guest (as root, in the same working folder), its
        output and exit status passed on
    virtual_machine.py stop STATE
        stops the guest's QEMU by its PID
    virtual_machine.py press-key QMP_SOCKET
        (QEMU starts this for each connection the guest opens to
        guest/keyboard.py's address: a real key press, through QEMU)

Where QEMU is missing, or cannot emulate a machine (no TCG), `make`,
`start` and every `run` of that guest end with status 77 (CTest's skip)
and say why. Now and then the guest's kernel panics early (it patches its own
code while other emulated CPUs run it); it then ends at once (panic=-1,
-no-reboot) and is booted again, up to BOOT_ATTEMPTS times.

Inside: PID 1 is guest_init.sh, baked into the image, which mounts the
host's control folder (STATE/control) and hands over to guest_agent.py,
copied there at each start. The agent serves over QEMU's user network: its
port is forwarded to one on the host's loopback that QEMU picks. The guest
reaches nothing else (restrict=on). The disk is opened with snapshot=on:
what a guest writes goes when it stops, and the image stays as it was made.
"""

import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import debian_root  # noqa: E402
import desktops  # noqa: E402
sys.path.insert(0, str(HERE))
import guest_agent  # noqa: E402
import keyboard  # noqa: E402

SKIP = 77  # CTest's SKIP_RETURN_CODE for these cases
QEMU = "qemu-system-x86_64"
INIT = "/sbin/windows-list-guest-init"
IMAGE_STAMP = ".windows-list-image"
IMAGE_FREE_BYTES = 1 << 30  # room on the guest's disk beyond its root
BOOT_ATTEMPTS = 3
# Up to its agent answering; about 25 s with the host to itself, and far
# longer on two busy cores (every guest instruction is emulated).
BOOT_WAIT_S = 300
STOP_WAIT_S = 10
# An emulated CPU that llvmpipe drives 128 bits wide: with -cpu max (256
# bits) sway and Wayfire segfault when their first window maps.
CPU = "Nehalem"
# Two emulated CPUs by default; the suite gives four where the machine has
# cores to spare (--cpus): llvmpipe draws a desktop's frames on all of them,
# and a desktop answers no client while it draws (Hyprland under windows
# that come and go answered a snapshot in 0.3 to 0.8 s with four, 0.5 to
# more than 2 s with two).
CPUS = 2
MEMORY_MB = 3072
# The screen's size, the desktops' preferred mode: small, as llvmpipe draws
# every frame on an emulated CPU, and a busy desktop answers its clients late.
SCREEN = (640, 480)
# The runner's own session, which means nothing in the guest: the guest
# has its own PATH, home, runtime folders, displays and buses.
LOCAL_ONLY = re.compile(r"PATH|HOME|USER|LOGNAME|SHELL|PWD|OLDPWD|TERM|TMPDIR|LANG|LC_\w+|MAIL|"
                        r"SHLVL|_|DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|XDG_\w+|DBUS_\w+|SSH_\w+|"
                        r"LD_\w+")


def cannot_run_here():
    """Why no guest can boot on this machine, or None."""
    if shutil.which(QEMU) is None:
        return f"{QEMU} is not installed (package qemu-system-x86; scripts/install-deps.sh test)"
    accelerators = subprocess.run([QEMU, "-accel", "help"], capture_output=True, text=True)
    if "tcg" not in accelerators.stdout.split():
        return f"this {QEMU} cannot emulate a machine (no TCG among {accelerators.stdout!r})"
    return None


def skip(reason, state=None):
    if state is not None:
        (state / "skipped").write_text(f"{reason}\n")
    print(f"skipped: {reason}", file=sys.stderr)
    sys.exit(SKIP)


# --- The image --------------------------------------------------------------

def _newest(folder, pattern):
    found = sorted(folder.glob(pattern))
    if not found:
        raise RuntimeError(f"the guest's root has no {pattern} in {folder}")
    return found[-1]


def make(image_dir, suite, packages):
    """The root, its image and its kernel in image_dir; each remade only
    when what it is made from changed."""
    reason = cannot_run_here()
    if reason:
        skip(reason)
    image_dir = Path(image_dir).resolve()
    root = image_dir / "root"
    debian_root.make(root, suite, packages)
    init = (HERE / "guest_init.sh").read_bytes()
    root_stamp = (root.parent / f"{root.name}{debian_root.STAMP}").read_text()
    wanted = hashlib.sha256(root_stamp.encode() + init).hexdigest()
    stamp = image_dir / f"image{IMAGE_STAMP}"
    if stamp.exists() and stamp.read_text().strip() == wanted:
        print(f"{image_dir / 'image.ext4'}: reused")
        return
    stamp.unlink(missing_ok=True)
    (root / INIT.lstrip("/")).write_bytes(init)
    (root / INIT.lstrip("/")).chmod(0o755)
    for name, pattern in (("vmlinuz", "vmlinuz-*"), ("initrd.img", "initrd.img-*")):
        shutil.copyfile(_newest(root / "boot", pattern), image_dir / name)
    used = int(subprocess.run(["du", "-sb", str(root)], capture_output=True, text=True,
                              check=True).stdout.split()[0])
    building = image_dir / "image.ext4.new"
    building.unlink(missing_ok=True)
    # From the folder itself, without a loop mount (-d).
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "guest", "-d", str(root), str(building),
                    str((used + IMAGE_FREE_BYTES) // 1024) + "k"], check=True)
    building.rename(image_dir / "image.ext4")
    stamp.write_text(wanted + "\n")
    print(f"{image_dir / 'image.ext4'}: made")


# --- Booting and stopping ---------------------------------------------------

def _option(text):
    """text inside a QEMU option's value, where a comma is written twice."""
    return text.replace(",", ",,")


def qemu_argv(image_dir, control, serial_log, sockets, shares, cpus=CPUS):
    """shares: (tag, path, read only) of the host's folders the guest sees."""
    keys_relay = shlex.join([sys.executable, str(Path(__file__).resolve()), "press-key",
                             str(sockets / "keys.qmp")])
    guest_ip = guest_agent.GUEST_ADDRESS.split("/")[0]
    keys_ip, keys_port = keyboard.KEYS_ADDRESS
    argv = [
        QEMU, "-accel", "tcg,thread=multi", "-cpu", CPU, "-smp", str(cpus), "-m", str(MEMORY_MB),
        "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
        "-kernel", str(image_dir / "vmlinuz"), "-initrd", str(image_dir / "initrd.img"),
        "-append", f"root=/dev/vda rw init={INIT} console=ttyS0 panic=-1 net.ifnames=0 quiet",
        "-drive", f"file={_option(str(image_dir / 'image.ext4'))},format=raw,if=virtio,"
                  "snapshot=on",
        "-vga", "none", "-device", f"virtio-gpu-pci,xres={SCREEN[0]},yres={SCREEN[1]}",
        "-device", "virtio-keyboard-pci",
        "-serial", f"file:{serial_log}",
        "-qmp", f"unix:{sockets / 'qmp'},server=on,wait=off",
        "-qmp", f"unix:{sockets / 'keys.qmp'},server=on,wait=off",
        "-nic", f"user,model=virtio-net-pci,restrict=on,"
                f"hostfwd=tcp:127.0.0.1:0-{guest_ip}:{guest_agent.AGENT_PORT},"
                f"guestfwd=tcp:{keys_ip}:{keys_port}-cmd:{_option(keys_relay)}",
    ]
    for tag, path, read_only in [("control", control, False), *shares]:
        argv += ["-fsdev", f"local,id={tag},path={_option(str(path))},security_model=none"
                           + (",readonly=on" if read_only else ""),
                 "-device", f"virtio-9p-pci,fsdev={tag},mount_tag={tag}"]
    return argv


def qmp(path, command, arguments=None):
    """One QMP command's return value."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(30)
        connection.connect(str(path))
        stream = connection.makefile("rwb")
        json.loads(stream.readline())  # the greeting
        for execute, args in (("qmp_capabilities", None), (command, arguments)):
            request = {"execute": execute} | ({"arguments": args} if args else {})
            stream.write(json.dumps(request).encode() + b"\n")
            stream.flush()
            while "return" not in (answer := json.loads(stream.readline())):
                if "error" in answer:
                    raise RuntimeError(f"QEMU refused {execute}: {answer['error']}")
        return answer["return"]


def forwarded_port(sockets):
    """The host port QEMU picked for the agent's."""
    usernet = qmp(sockets / "qmp", "human-monitor-command", {"command-line": "info usernet"})
    found = re.search(r"HOST_FORWARD\]\s+\d+\s+127\.0\.0\.1\s+(\d+)", usernet)
    if not found:
        raise RuntimeError(f"QEMU forwards no port: {usernet!r}")
    return int(found.group(1))


def agent_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            connection.sendall(b'{"ping": true}\n')
            return _read_frame(connection) == (b"x", b"0")
    except (OSError, ConnectionError):
        return False


def boot(state, image_dir, shares, attempt, cpus):
    """A guest booted up to its agent answering: its QEMU's PID and the
    agent's port; None if the guest ended or never answered (its console
    is kept in STATE/serial-ATTEMPT.log)."""
    sockets = Path((state / "sockets").read_text().strip())
    for leftover in sockets.iterdir():
        leftover.unlink()
    serial_log = state / f"serial-{attempt}.log"
    with open(state / "qemu.log", "ab") as log:
        qemu = subprocess.Popen(
            qemu_argv(image_dir, state / "control", serial_log, sockets, shares, cpus),
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
    (state / "qemu.pid").write_text(f"{qemu.pid}\n")
    deadline = time.monotonic() + BOOT_WAIT_S
    port = None
    while time.monotonic() < deadline and qemu.poll() is None:
        if port is None and (sockets / "qmp").exists():
            try:
                port = forwarded_port(sockets)
            except OSError:  # its socket is there, but QEMU does not listen yet
                pass
        if port is not None and agent_answers(port):
            return qemu.pid, port
        time.sleep(0.5)
    stop_qemu(state)
    return None


def start(state_dir, image_dir, shares, cpus=CPUS):
    state = Path(state_dir).resolve()
    state.mkdir(parents=True, exist_ok=True)
    stop(state)  # whatever an earlier run left
    for earlier in [state / "skipped", state / "qemu.log", *state.glob("serial-*.log")]:
        earlier.unlink(missing_ok=True)
    reason = cannot_run_here()
    if reason:
        skip(reason, state)
    image_dir = Path(image_dir).resolve()
    control = state / "control"
    control.mkdir()
    shutil.copyfile(HERE / "guest_agent.py", control / "guest_agent.py")
    shares = [(f"share{n}", str(Path(path).resolve()), read_only)
              for n, (path, read_only) in enumerate(shares)]
    (control / "guest.json").write_text(json.dumps(
        {"shares": [[tag, path, read_only] for tag, path, read_only in shares]}))
    # QEMU's sockets, in a short path of their own (a socket's is at most 107 bytes).
    (state / "sockets").write_text(tempfile.mkdtemp(prefix="windows-list-guest-") + "\n")
    started = time.monotonic()
    for attempt in range(1, BOOT_ATTEMPTS + 1):
        booted = boot(state, image_dir, shares, attempt, cpus)
        if booted:
            (state / "agent_port").write_text(f"{booted[1]}\n")
            print(f"guest up in {time.monotonic() - started:.0f} s (boot {attempt})")
            return
        print(f"boot {attempt} failed; the end of its console:\n" + _tail(
            state / f"serial-{attempt}.log"), file=sys.stderr)
    stop(state)
    raise RuntimeError(f"the guest did not boot in {BOOT_ATTEMPTS} attempts")


def _tail(path, lines=12):
    """The end of a console, or where the kernel gave up: up to its first
    panic or oops, the call trace after it left out."""
    try:
        said = path.read_text(errors="replace").splitlines()
    except OSError:
        return "(none)"
    end = next((n + 1 for n, line in enumerate(said)
                if "Kernel panic" in line or "Oops" in line), len(said))
    return "\n".join(said[max(0, end - lines):end])


def stop_qemu(state):
    pid_file = state / "qemu.pid"
    if not pid_file.exists():
        return
    pid = int(pid_file.read_text())
    for how, wait in ((signal.SIGTERM, STOP_WAIT_S), (signal.SIGKILL, STOP_WAIT_S)):
        try:
            os.kill(pid, how)
            desktops.wait_until(lambda: not desktops._alive(pid), wait, f"QEMU ({pid}) to end")
            break
        except ProcessLookupError:
            break
        except TimeoutError:
            if how == signal.SIGKILL:
                raise
    pid_file.unlink()


def stop(state_dir):
    state = Path(state_dir).resolve()
    stop_qemu(state)
    (state / "agent_port").unlink(missing_ok=True)
    shutil.rmtree(state / "control", ignore_errors=True)
    if (state / "sockets").exists():
        shutil.rmtree((state / "sockets").read_text().strip(), ignore_errors=True)
        (state / "sockets").unlink()


# --- Running inside ---------------------------------------------------------

def _read_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise ConnectionError("the guest's agent hung up")
        data += chunk
    return data


def _read_frame(connection):
    kind, size = struct.unpack(">cI", _read_exactly(connection, 5))
    return kind, _read_exactly(connection, size)


def forwarded_env(env):
    return {name: value for name, value in env.items() if not LOCAL_ONLY.fullmatch(name)}


def run_argv(state_dir, argv):
    """The command line that runs argv in the guest of state_dir (see run)."""
    return [sys.executable, str(Path(__file__).resolve()), "run", str(state_dir), "--", *argv]


def run(state_dir, argv):
    """argv's exit status in the guest (a signal's: 128 + its number)."""
    state = Path(state_dir)
    if (state / "skipped").exists():
        skip((state / "skipped").read_text().strip())
    if not (state / "agent_port").exists():
        sys.exit(f"no guest is running for {state}")
    port = int((state / "agent_port").read_text())
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.settimeout(None)  # a command takes as long as CTest lets it
        request = {"argv": argv, "env": forwarded_env(os.environ), "cwd": os.getcwd()}
        connection.sendall(json.dumps(request).encode() + b"\n")
        outputs = {b"o": sys.stdout.buffer, b"e": sys.stderr.buffer}
        while (answer := _read_frame(connection))[0] != b"x":
            outputs[answer[0]].write(answer[1])
            outputs[answer[0]].flush()
    status = int(answer[1])
    return status if status >= 0 else 128 - status


def press_key(qmp_socket):
    """For one connection from the guest (standard input and output): a key
    name in, the key pressed and let go on the virtual keyboard, "ok" out."""
    key = sys.stdin.readline().strip()
    try:
        qmp(qmp_socket, "send-key", {"keys": [{"type": "qcode", "data": key}]})
        print("ok", flush=True)
    except (OSError, RuntimeError) as error:
        print(f"QEMU did not press {key}: {error}", flush=True)


def main(argv):
    command = argv[1]
    if command == "make":
        make(argv[2], argv[3], argv[4:])
    elif command == "start":
        folders, cpus = argv[4:], CPUS
        if folders[:1] == ["--cpus"]:
            folders, cpus = folders[2:], int(folders[1])
        folders += ["--read-only"] * ("--read-only" not in folders)
        split = folders.index("--read-only")
        shares = [(path, False) for path in folders[:split]] + \
                 [(path, True) for path in folders[split + 1:]]
        try:
            start(argv[2], argv[3], shares, cpus)
        except BaseException:
            stop(argv[2])  # nothing left running after a start that failed
            raise
    elif command == "run":
        sys.exit(run(argv[2], argv[argv.index("--") + 1:]))
    elif command == "stop":
        if (Path(argv[2]) / "skipped").exists():
            skip((Path(argv[2]) / "skipped").read_text().strip())
        stop(argv[2])
    elif command == "press-key":
        press_key(argv[2])
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
