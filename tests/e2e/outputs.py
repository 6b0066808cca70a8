"""Standard outputs that refuse every write, for the write-failure tests."""

import contextlib
import os


@contextlib.contextmanager
def unwritable_outputs():
    """Yields (name, file or descriptor) pairs: a full disk, and a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        with open("/dev/full", "wb") as full:
            yield (("disk full", full), ("reader gone", write_end))
    finally:
        os.close(write_end)
