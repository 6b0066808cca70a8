"""The Wayland wire format, for the stand-in compositors of the tests: each
message is the object id, then its size (upper 16 bits, header included) and
opcode (lower 16), then 32-bit aligned arguments in host byte order (little
endian here); strings and arrays carry their length, strings count their NUL.
"""

import struct


def _padded(data):
    return data + b"\0" * (-len(data) % 4)


def message(obj, opcode, payload=b""):
    return struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload


def uint(value):
    return struct.pack("<I", value)


def string(text):
    if isinstance(text, str):
        text = text.encode()
    return uint(len(text) + 1) + _padded(text + b"\0")


def array(values):
    data = b"".join(uint(v) for v in values)
    return uint(len(data)) + _padded(data)


def split_messages(pending):
    """The whole messages at the start of `pending`, as (object, opcode,
    arguments), and the bytes left over (a message that has arrived in part,
    or one too short to be a message)."""
    messages = []
    while len(pending) >= 8:
        obj, word = struct.unpack_from("<II", pending)
        size = word >> 16
        if size < 8 or len(pending) < size:
            break
        messages.append((obj, word & 0xFFFF, pending[8:size]))
        pending = pending[size:]
    return messages, pending
