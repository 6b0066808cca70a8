"""What every misbehaving peer of these tests shares: it serves the first
client that connects to its listening socket, from a thread of the test's own
process, until close() (or the end of a with block). A peer says what it does
with that client in _converse(connection); a client that goes away ends it.
"""

import threading


class OneClientServer:
    def __init__(self, listener):
        """`listener`: a bound, listening socket, closed by close()."""
        self.stop = threading.Event()
        self.listener = listener
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.listener.close()
        self.thread.join(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            try:
                self._converse(connection)
            except OSError:
                pass  # the client has gone: nothing is left to do

    def _converse(self, connection):
        raise NotImplementedError
