"""An X server that stops half-way on purpose, for the tests that check that
xcb's own waits (for the greeting, for the rest of a reply) end at the
program's deadline. It speaks just enough of the X11 wire protocol to lead a
client on: the connection setup's reply with one screen and no visuals, then
the first 32 bytes of a reply.

It serves one client over TCP on the loopback, on a port the system picks
(the display is the port less 6000), from a thread of the test's own process.
"""

import socket
import struct

from one_client_server import OneClientServer

VENDOR = b"stall\0\0\0"  # padded to 4 bytes
ROOT = 0x100


def setup_reply():
    """Success, protocol 11.0: the fixed part, the vendor, no pixmap formats
    and one screen (its root, a size, no depths)."""
    fixed = struct.pack("<IIIIHHBBBBBBBB4x", 0, 0x200000, 0x1FFFFF, 0, 5, 0xFFFF,
                        1, 0, 0, 0, 32, 32, 8, 255)
    screen = struct.pack("<IIIIIHHHHHHIBBBB", ROOT, 0x20, 0xFFFFFF, 0, 0, 640, 480, 170, 127,
                         1, 1, 0x21, 0, 0, 24, 0)
    body = fixed + VENDOR + screen
    return struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body


# What the server sends before it stops, by scenario.
SENT_BEFORE_STOPPING = {
    # Reads the client's setup request and answers nothing.
    "never greets": b"",
    # The first 8 bytes of the setup reply, which say how much more is coming.
    "greets in part": setup_reply()[:8],
    # The whole setup, then, once requests came, the start of a reply to the
    # first, longer than what follows (none).
    "replies in part": setup_reply(),
}


class StallingXServer(OneClientServer):
    def __init__(self, scenario):
        self.scenario = scenario
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.display = f"127.0.0.1:{listener.getsockname()[1] - 6000}"
        super().__init__(listener)

    def _converse(self, connection):
        connection.recv(4096)  # the setup request
        connection.sendall(SENT_BEFORE_STOPPING[self.scenario])
        if self.scenario == "replies in part":
            connection.recv(4096)  # the first requests
            # A reply to request 1 that says 4,000 more bytes follow.
            connection.sendall(struct.pack("<BxHI24x", 1, 1, 1000))
        self.stop.wait()  # keeps the connection open until the test ends
