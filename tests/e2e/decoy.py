"""A listening socket that stands where a desktop's socket would be and
counts who connects to it: proof that a run asked someone else."""

import socket


class Decoy:
    """A listening socket at `path` that counts who connects to it."""

    def __init__(self, test, path):
        self.socket = socket.socket(socket.AF_UNIX)
        test.addCleanup(self.socket.close)
        self.socket.bind(str(path))
        self.socket.listen(16)
        self.socket.setblocking(False)

    def connections(self):
        count = 0
        try:
            while True:
                self.socket.accept()[0].close()
                count += 1
        except BlockingIOError:
            return count
