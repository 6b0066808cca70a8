"""A real key press, for the cases in the end-to-end tests' virtual machine
(virtual_machine.py): pressed on the guest's virtio keyboard by QEMU, so
that it comes through the kernel and libinput as a person's would, unlike a
virtual keyboard client's (wtype).

The guest asks over QEMU's user network: a connection to KEYS_ADDRESS is
handed by QEMU to `virtual_machine.py press-key` on the host, which tells
QEMU to press the key.
"""

import socket

KEYS_ADDRESS = ("10.0.2.100", 7)  # inside the guest's own network, reached by nothing else
TIMEOUT_S = 60


def press(key="shift"):
    """Presses and lets go of `key` (a QEMU key name); None once done, else what went wrong."""
    with socket.create_connection(KEYS_ADDRESS, timeout=TIMEOUT_S) as connection:
        connection.sendall(f"{key}\n".encode())
        answer = connection.makefile().readline().strip()
    return None if answer == "ok" else answer or "no answer from QEMU"
