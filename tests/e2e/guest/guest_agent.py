"""The agent of the end-to-end tests' virtual machine (virtual_machine.py):
PID 1 of the guest once guest_init.sh hands over to it. It readies the
guest for desktops, then runs the host's commands and relays what they write.

Readying: devpts, shared memory and a private /tmp; udev, which loads the
drivers of the virtual devices and makes /dev/dri and /dev/input; the
network to the host (QEMU's user network, where the guest is 10.0.2.15);
the GPU's nodes open to the desktops' user, as logind would give them;
the host's folders at their own paths (control/guest.json lists them); and
seatd, through which the desktops' unprivileged user gets the seat: the GPU
to drive and the input devices (libseat finds it first of its backends).

A command: the host connects to AGENT_PORT and sends one JSON line,
{"argv": [...], "env": {...}, "cwd": "..."} (a folder the guest lacks: /);
the agent answers with frames,
each a kind byte, a 4-byte big-endian length and that many bytes: b"o"
standard output, b"e" standard error, and last b"x", the exit status in
decimal (negative: the signal that ended it). A command runs in a session
of its own; should the host hang up before it ends (its runner was killed),
the command's process group is killed. {"ping": true} is answered with
status 0 alone: the agent is up.

PID 1 stays behind the agent to reap whatever is orphaned, and powers the
machine off when the agent ends.
"""

import ctypes
import json
import os
import selectors
import signal
import socketserver
import struct
import subprocess
import sys
import time
from pathlib import Path

AGENT_PORT = 7000
CONTROL = Path("/run/control")
GUEST_ADDRESS = "10.0.2.15/24"
SEATD_SOCKET = Path("/run/seatd.sock")
DESKTOP_USER, DESKTOP_GROUP = "nobody", "nogroup"  # wlroots_desktops.UNPRIVILEGED
EXIT_GRACE_S = 2  # output still read once a command has ended (a child may hold its pipes)
# What every command gets, below what the host sends; E2E_GUEST tells the
# fixtures that they run here (desktops on the GPU, keys through QEMU).
BASE_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": "/root", "LANG": "C.UTF-8", "E2E_GUEST": "1"}
RB_POWER_OFF = 0x4321FEDC


def say(text):
    print(f"guest agent: {text} ({time.clock_gettime(time.CLOCK_BOOTTIME):.1f} s)", flush=True)


def sh(*argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)


def ready_the_guest():
    for fstype, target, options in (("devpts", "/dev/pts", "gid=5,mode=620"),
                                    ("tmpfs", "/dev/shm", "mode=1777"),
                                    ("tmpfs", "/tmp", "mode=1777")):
        os.makedirs(target, exist_ok=True)
        sh("mount", "-t", fstype, "-o", options, fstype, target)
    # X servers put their sockets here; on a real machine systemd-tmpfiles makes it.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    os.chmod("/tmp/.X11-unix", 0o1777)
    sh("/usr/lib/systemd/systemd-udevd", "--daemon")
    sh("udevadm", "trigger", "--action=add")
    sh("udevadm", "settle", "--timeout=300")
    # Mesa opens the GPU's nodes itself, not through seatd; on a real machine
    # logind gives the seat's user access to them (udev's uaccess tag).
    for node in Path("/dev/dri").iterdir():
        if node.is_char_device():
            node.chmod(0o666)
    say("devices ready")
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "link", "set", "eth0", "up")
    sh("ip", "address", "add", GUEST_ADDRESS, "dev", "eth0")
    config = json.loads((CONTROL / "guest.json").read_text())
    # Parents first: a folder inside another is mounted over it.
    for tag, path, read_only in sorted(config["shares"], key=lambda share: len(share[1])):
        os.makedirs(path, exist_ok=True)
        options = "trans=virtio,version=9p2000.L,msize=262144" + (",ro" if read_only else "")
        sh("mount", "-t", "9p", "-o", options, tag, path)
    subprocess.Popen(["seatd", "-u", DESKTOP_USER, "-g", DESKTOP_GROUP, "-l", "error"],
                     stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 60
    while not SEATD_SOCKET.exists():
        if time.monotonic() > deadline:
            raise RuntimeError("seatd made no socket")
        time.sleep(0.05)
    say("ready")


def frame(kind, data):
    return kind + struct.pack(">I", len(data)) + data


class Command(socketserver.StreamRequestHandler):
    def handle(self):
        request = json.loads(self.rfile.readline())
        if request.get("ping"):
            self.request.sendall(frame(b"x", b"0"))
            return
        cwd = request.get("cwd") or "/"
        try:
            process = subprocess.Popen(
                request["argv"], env=dict(BASE_ENV, **request.get("env", {})),
                cwd=cwd if os.path.isdir(cwd) else "/", stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        except OSError as error:
            self.request.sendall(frame(b"e", f"guest agent: {error}\n".encode()) +
                                 frame(b"x", b"127"))
            return
        try:
            relayed = self.relay(process)
        except OSError:  # the host went away mid-answer
            relayed = False
        if not relayed:
            os.killpg(process.pid, signal.SIGKILL)
        status = process.wait()
        if relayed:
            self.request.sendall(frame(b"x", str(status).encode()))

    def relay(self, process):
        """Relays the command's output until it has ended and its pipes
        closed; False if the host hung up first."""
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ, b"o")
        selector.register(process.stderr, selectors.EVENT_READ, b"e")
        selector.register(self.request, selectors.EVENT_READ, None)
        open_pipes, ended_at = 2, None
        while open_pipes:
            if ended_at is None and process.poll() is not None:
                ended_at = time.monotonic()
            if ended_at is not None and time.monotonic() - ended_at > EXIT_GRACE_S:
                break
            for key, _ in selector.select(timeout=0.5):
                if key.data is None:  # the host sends nothing more: a hang-up
                    return False
                data = os.read(key.fd, 65536)
                if data:
                    self.request.sendall(frame(key.data, data))
                else:
                    selector.unregister(key.fileobj)
                    open_pipes -= 1
        return True


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def serve():
    with Server(("0.0.0.0", AGENT_PORT), Command) as server:
        say(f"serving on port {AGENT_PORT}")
        server.serve_forever()


def power_off():
    ctypes.CDLL(None, use_errno=True).reboot(RB_POWER_OFF)


def main():
    try:
        ready_the_guest()
    except BaseException as error:  # said on the console, which the host keeps
        say(f"could not ready the guest: {error!r}")
        power_off()
    agent = os.fork()
    if agent == 0:
        try:
            serve()
        finally:
            os._exit(1)
    while True:  # PID 1: every orphan of the guest comes here
        pid, _ = os.wait()
        if pid == agent:
            say("the agent ended")
            power_off()


if __name__ == "__main__":
    if os.getpid() != 1:
        sys.exit("guest_agent.py runs as PID 1 of the test guest")
    main()
