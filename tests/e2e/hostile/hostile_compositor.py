"""A Wayland compositor that misbehaves on purpose, for the tests that check
that no peer can make a run hang, abort or balloon. It speaks just enough of
the wire protocol (wl_registry, the wlroots foreign-toplevel manager) to lead
the program on, then does what its scenario says: floods, stops reading,
never answers.

It serves one client on a socket in a private folder, from a thread of the
test's own process, so that the program runs as a process of its own whose
time and memory the test measures.
"""

import os
import socket
import struct
from pathlib import Path

from one_client_server import OneClientServer
from wayland_wire import array, message, split_messages, string, uint

MANAGER_INTERFACE = b"zwlr_foreign_toplevel_manager_v1"
FIRST_HANDLE = 0xFF000000


def global_event(name, interface, version):
    return message(2, 0, uint(name) + string(interface) + uint(version))


def callback_done(callback):
    return message(callback, 0, uint(0))


def toplevel(manager, handle, title, states=()):
    """A toplevel's announcement and its properties, complete with `done`."""
    return (message(manager, 0, uint(handle)) + message(handle, 0, string(title))
            + message(handle, 4, array(states)) + message(handle, 5))


class Client:
    """What the scenario sees: the client's round trips so far and a way to send."""

    def __init__(self, connection, stop):
        self.connection = connection
        self.stop = stop
        self.manager = None  # the id the client bound the manager to

    def send(self, data):
        self.connection.sendall(data)

    def flood(self, chunk):
        """Sends `chunk` over and over until the client goes away."""
        while not self.stop.is_set():
            self.send(chunk)

    def stop_reading(self):
        """Reads nothing more; keeps the connection open until the test ends."""
        self.stop.wait()


class HostileCompositor(OneClientServer):
    """`scenario(client, sync_number, callback)` is called for each of the
    client's round trips (0: the registry's), and answers it or not."""

    def __init__(self, folder, scenario):
        self.path = str(Path(folder) / "wayland-hostile")
        self.scenario = scenario
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        listener.listen(1)
        super().__init__(listener)

    def close(self):
        super().close()
        os.unlink(self.path)

    def _converse(self, connection):
        client = Client(connection, self.stop)
        pending = b""
        syncs = 0
        while not self.stop.is_set():
            data = client.connection.recv(65536)
            if not data:
                return
            requests, pending = split_messages(pending + data)
            for obj, opcode, arguments in requests:
                if obj == 2 and opcode == 0:  # wl_registry.bind: its new id comes last
                    client.manager = struct.unpack_from("<I", arguments, len(arguments) - 4)[0]
                elif obj == 1 and opcode == 0:  # wl_display.sync
                    callback = struct.unpack_from("<I", arguments)[0]
                    self.scenario(client, syncs, callback)
                    syncs += 1
