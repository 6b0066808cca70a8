"""A stand-in for COSMIC's compositor (cosmic-comp is not packaged in Debian
and cannot be built here). It speaks the two protocols COSMIC lists its
windows with, as their XML defines them:

- ext_foreign_toplevel_list_v1 (wayland-protocols, staging): on bind, a
  `toplevel` event per mapped window, each followed by its `identifier`,
  `title`, `app_id` and `done`; later windows the same way; `closed` when one
  goes; `finished` after `stop`. A handle's properties are double-buffered:
  they apply at the next `done`.
- zcosmic_toplevel_info_v1, version 2 or 3 (cosmic-protocols): no list of its
  own; `get_cosmic_toplevel` gives a zcosmic_toplevel_handle_v1 for a foreign
  handle, which sends its `state` (an array: maximized 0, minimized 1,
  activated 2, fullscreen 3, sticky 4) once on creation and on every change,
  committed by the foreign handle's `done` (version 2 has no `done` of its
  own); the info object's `done` follows a batch of changes. Version 1 lists
  toplevels itself, with its own `title` and `done`.

cosmic-comp sends the state of a new COSMIC handle at its next refresh, up to
150 ms later, not within the client's round trip: `state_delay` models that.
A compositor still starting takes connections on but reads none of them
until it is ready: `answers_after` seconds from its start (math.inf: never).

The registry can offer other globals too, so that the same stand-in plays
compositors that are recognised by what they offer (Mir's `mir_shell_v1`,
Wayfire's `zwf_shell_manager_v2`) and offers `ext_idle_notifier_v1` with a
seat, as COSMIC does, for windows-list-idled.

Strict: a request the protocols do not allow (an unknown object or opcode, a
version not offered, `get_cosmic_toplevel` on version 1 or for a handle the
client does not hold, a foreign handle destroyed before its COSMIC extension)
ends the connection with wl_display.error and is recorded in `errors`.

Each client is served from a thread of the test's own process.
"""

import os
import select
import socket
import struct
import threading
import time
from pathlib import Path

from wayland_wire import array, message, split_messages, string, uint

EXT_LIST = "ext_foreign_toplevel_list_v1"
COSMIC_INFO = "zcosmic_toplevel_info_v1"
IDLE_NOTIFIER = "ext_idle_notifier_v1"
SEAT = "wl_seat"
FIRST_SERVER_ID = 0xFF000000

MAXIMIZED, MINIMIZED, ACTIVATED, FULLSCREEN, STICKY = range(5)

# Events, by interface.
LIST_TOPLEVEL, LIST_FINISHED = 0, 1
HANDLE_CLOSED, HANDLE_DONE, HANDLE_TITLE, HANDLE_APP_ID, HANDLE_IDENTIFIER = range(5)
INFO_TOPLEVEL, INFO_FINISHED, INFO_DONE = 0, 1, 2
COSMIC_CLOSED, COSMIC_DONE, COSMIC_TITLE, COSMIC_APP_ID = range(4)
COSMIC_STATE = 8
NOTIFICATION_IDLED = 0
SEAT_CAPABILITIES, SEAT_NAME = 0, 1


class Window:
    """One toplevel of the desktop."""

    _serial = 0

    def __init__(self, title, states=(), app_id="app"):
        Window._serial += 1
        self.identifier = "stand-in-%08d" % Window._serial
        self.title = title.encode() if isinstance(title, str) else title
        self.states = set(states)
        self.app_id = app_id


class ProtocolError(Exception):
    def __init__(self, obj, code, text):
        super().__init__(text)
        self.obj, self.code = obj, code


class Conversation:
    """One client: its objects, and what scenarios may do to it."""

    def __init__(self, compositor, connection):
        self.compositor = compositor
        self.connection = connection
        self.objects = {1: ("wl_display", 1)}  # id -> (interface, version)
        self.next_id = FIRST_SERVER_ID
        self.handles = {}  # foreign handle id -> Window, while the client holds it
        self.closed_handles = set()  # sent `closed`, not yet destroyed
        self.cosmic = {}  # COSMIC handle id -> foreign handle id (or Window, version 1)
        self.lists = []  # bound ext lists, not stopped
        self.infos = []  # bound COSMIC info objects
        self.timers = []  # (due, function)
        self.syncs = 0
        self.requests = []  # "interface.opcode", in order
        self.outgoing = b""

    # What scenarios call (from on_sync, within this client's thread).
    def send(self, data):
        """Queued: what one step of the conversation sends goes out in one write."""
        self.outgoing += data

    def flush(self):
        """Sends what is queued now (for scenarios that send without end)."""
        self._flush()

    def _flush(self):
        if self.outgoing:
            self.connection.sendall(self.outgoing)
            self.outgoing = b""

    def announce(self, window, done=True):
        """A window newly mapped: a foreign handle on every list the client
        bound, with its properties and (unless told not to) the `done` that
        applies them. The handles."""
        handles = [self._announce_on(lst, window, done) for lst in self.lists]
        for info in self.infos:
            if self.objects[info][1] == 1:
                self._announce_version_one(info, window)
        return handles

    def retitle(self, window, title, done=True):
        window.title = title.encode() if isinstance(title, str) else title
        for handle in self._handles_of(window):
            self.send(message(handle, HANDLE_TITLE, string(window.title))
                      + (message(handle, HANDLE_DONE) if done else b""))

    def set_states(self, window, states):
        window.states = set(states)
        for cosmic, handle in list(self.cosmic.items()):
            if self.handles.get(handle) is window:
                self._send_state(cosmic, handle)

    def close(self, window):
        for handle in self._handles_of(window):
            self.send(message(handle, HANDLE_CLOSED))
            self.closed_handles.add(handle)

    def later(self, seconds, function):
        self.timers.append((time.monotonic() + seconds, function))

    # The conversation itself.
    def serve(self):
        if not self.compositor.await_answering():
            return
        pending = b""
        while not self.compositor.stopping.is_set():
            self._run_due_timers()
            self._flush()
            wait = min((due for due, _ in self.timers), default=time.monotonic() + 0.1)
            ready, _, _ = select.select([self.connection], [], [],
                                        max(0.0, wait - time.monotonic()))
            if not ready:
                continue
            data = self.connection.recv(65536)
            if not data:
                return
            requests, pending = split_messages(pending + data)
            for obj, opcode, arguments in requests:
                try:
                    self._request(obj, opcode, arguments)
                except ProtocolError as error:
                    self.compositor.errors.append(str(error))
                    self.send(message(1, 0, uint(error.obj) + uint(error.code)
                                      + string(str(error))))
                    self._flush()
                    return
            self._flush()

    def _run_due_timers(self):
        now = time.monotonic()
        due = [t for t in self.timers if t[0] <= now]
        self.timers = [t for t in self.timers if t[0] > now]
        for _, function in due:
            function()

    def _new_object(self, interface, version):
        obj = self.next_id
        self.next_id += 1
        self.objects[obj] = (interface, version)
        return obj

    def _handles_of(self, window):
        return [h for h, w in self.handles.items() if w is window and h not in self.closed_handles]

    def _request(self, obj, opcode, args):
        if obj not in self.objects:
            raise ProtocolError(1, 0, f"request to unknown object {obj}")
        interface, version = self.objects[obj]
        self.requests.append(f"{interface}.{opcode}")
        handler = getattr(self, "_on_" + interface, None)
        if handler is None:
            return  # an object this stand-in only needs to exist (wl_seat, ...)
        handler(obj, opcode, args, version)

    def _on_wl_display(self, obj, opcode, args, version):
        new_id = struct.unpack_from("<I", args)[0]
        if opcode == 0:  # sync
            if self.compositor.on_sync:
                self.compositor.on_sync(self, self.syncs)
            self.syncs += 1
            self.send(message(new_id, 0, uint(0)))
        elif opcode == 1:  # get_registry
            self.objects[new_id] = ("wl_registry", 1)
            for name, (interface, version) in enumerate(self.compositor.globals, 1):
                self.send(message(new_id, 0, uint(name) + string(interface) + uint(version)))
        else:
            raise ProtocolError(obj, 1, f"wl_display has no request {opcode}")

    def _on_wl_registry(self, obj, opcode, args, _version):
        name = struct.unpack_from("<I", args)[0]
        length = struct.unpack_from("<I", args, 4)[0]
        interface = args[8:8 + length - 1].decode()
        at = 8 + (length + 3) // 4 * 4
        version, new_id = struct.unpack_from("<II", args, at)
        globals_ = self.compositor.globals
        if opcode != 0 or not 1 <= name <= len(globals_) or globals_[name - 1][0] != interface:
            raise ProtocolError(obj, 0, f"bind to an unknown global {name} {interface}")
        if not 1 <= version <= globals_[name - 1][1]:
            raise ProtocolError(obj, 0, f"{interface} bound at version {version}")
        self.objects[new_id] = (interface, version)
        self.compositor.bound.append((interface, version))
        if interface == EXT_LIST:
            self.lists.append(new_id)
            for window in self.compositor.windows:
                self._announce_on(new_id, window)
        elif interface == COSMIC_INFO:
            self.infos.append(new_id)
            if version == 1:
                for window in self.compositor.windows:
                    self._announce_version_one(new_id, window)
        elif interface == SEAT:
            self.send(message(new_id, SEAT_CAPABILITIES, uint(3))
                      + (message(new_id, SEAT_NAME, string("seat0")) if version >= 2 else b""))

    def _announce_on(self, lst, window, done=True):
        handle = self._new_object("ext_foreign_toplevel_handle_v1", 1)
        self.handles[handle] = window
        self.send(message(lst, LIST_TOPLEVEL, uint(handle))
                  + message(handle, HANDLE_IDENTIFIER, string(window.identifier))
                  + message(handle, HANDLE_TITLE, string(window.title))
                  + message(handle, HANDLE_APP_ID, string(window.app_id))
                  + (message(handle, HANDLE_DONE) if done else b""))
        return handle

    def _announce_version_one(self, info, window):
        cosmic = self._new_object("zcosmic_toplevel_handle_v1", 1)
        self.cosmic[cosmic] = window
        self.send(message(info, INFO_TOPLEVEL, uint(cosmic))
                  + message(cosmic, COSMIC_TITLE, string(window.title))
                  + message(cosmic, COSMIC_APP_ID, string(window.app_id))
                  + message(cosmic, COSMIC_STATE, array(sorted(window.states)))
                  + message(cosmic, COSMIC_DONE))

    def _on_ext_foreign_toplevel_list_v1(self, obj, opcode, _args, _version):
        if opcode == 0:  # stop
            if obj in self.lists:
                self.lists.remove(obj)
                self.send(message(obj, LIST_FINISHED))
        elif opcode == 1:  # destroy
            if obj in self.lists:
                self.lists.remove(obj)
            del self.objects[obj]
        else:
            raise ProtocolError(obj, 1, f"{EXT_LIST} has no request {opcode}")

    def _on_ext_foreign_toplevel_handle_v1(self, obj, opcode, _args, _version):
        if opcode != 0:
            raise ProtocolError(obj, 1, f"ext_foreign_toplevel_handle_v1 has no request {opcode}")
        if obj in self.cosmic.values():
            raise ProtocolError(obj, 0, "foreign handle destroyed before its COSMIC handle")
        del self.objects[obj]
        self.handles.pop(obj, None)
        self.closed_handles.discard(obj)

    def _on_zcosmic_toplevel_info_v1(self, obj, opcode, args, version):
        if opcode == 0:  # stop: no more toplevel events; `finished` answers it
            if obj in self.infos:
                self.infos.remove(obj)
            self.send(message(obj, INFO_FINISHED))
        elif opcode == 1:  # get_cosmic_toplevel
            if version < 2:
                raise ProtocolError(obj, 1, "get_cosmic_toplevel on version 1")
            cosmic, handle = struct.unpack_from("<II", args)
            if handle not in self.handles:
                raise ProtocolError(obj, 0, f"get_cosmic_toplevel for unknown handle {handle}")
            self.objects[cosmic] = ("zcosmic_toplevel_handle_v1", version)
            self.cosmic[cosmic] = handle
            if handle in self.closed_handles:
                return  # a closed toplevel: the COSMIC handle stays silent
            if self.compositor.state_delay:
                self.later(self.compositor.state_delay,
                           lambda: self._initial_state(obj, cosmic, handle))
            else:  # as the XML has it: right after the request
                self._initial_state(obj, cosmic, handle)
        else:
            raise ProtocolError(obj, 1, f"{COSMIC_INFO} has no request {opcode}")

    def _initial_state(self, info, cosmic, handle):
        if cosmic in self.cosmic and handle not in self.closed_handles:
            self._send_state(cosmic, handle)
            if self.compositor.after_initial_state:
                self.compositor.after_initial_state(self, cosmic, self.handles[handle])
            if info in self.infos:
                self.send(message(info, INFO_DONE))

    def _send_state(self, cosmic, handle):
        window = self.handles[handle]
        self.send(message(cosmic, COSMIC_STATE, array(sorted(window.states)))
                  + message(handle, HANDLE_DONE))

    def _on_zcosmic_toplevel_handle_v1(self, obj, opcode, _args, _version):
        if opcode != 0:
            raise ProtocolError(obj, 1, f"zcosmic_toplevel_handle_v1 has no request {opcode}")
        del self.objects[obj]
        self.cosmic.pop(obj, None)

    def _on_ext_idle_notifier_v1(self, obj, opcode, args, version):
        if opcode in (1, 2):  # get_idle_notification, get_input_idle_notification
            notification = struct.unpack_from("<I", args)[0]
            self.objects[notification] = ("ext_idle_notification_v1", version)
            # The user has been away since before the client asked.
            self.send(message(notification, NOTIFICATION_IDLED))


class StandInCompositor:
    """`globals_`: (interface, version) pairs, offered in that order.
    `windows`: the desktop's toplevels, oldest mapped first, which is the order
    the list announces them in. `on_sync(conversation, n)` runs before the
    answer to a client's n-th `sync` (0: the registry's round trip);
    `after_initial_state(conversation, cosmic_handle, window)` right after a
    COSMIC handle's first `state` and the `done` that applies it, sent in the
    same write."""

    def __init__(self, folder, globals_, windows=(), on_sync=None, state_delay=0.0,
                 after_initial_state=None, answers_after=0.0):
        self.path = str(Path(folder) / "wayland-stand-in")
        self.answers_at = time.monotonic() + answers_after
        self.globals = list(globals_)
        self.windows = list(windows)
        self.on_sync = on_sync
        self.state_delay = state_delay
        self.after_initial_state = after_initial_state
        self.errors = []
        self.bound = []
        self.conversations = []
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(self.path):  # what one that crashed here left
            os.unlink(self.path)
        self.listener.bind(self.path)
        self.listener.listen(8)
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def await_answering(self):
        """Until the compositor answers; False when it was stopped first."""
        left = self.answers_at - time.monotonic()
        if left > 0:
            return not self.stopping.wait(None if left == float("inf") else left)
        return True

    def close(self):
        if time.monotonic() < self.answers_at:
            self.stopping.set()  # nothing to read to the end: it never answered
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        # Clients that have gone are read to the end first: their last
        # requests (letting go of everything) count too.
        for thread in list(self.threads):
            thread.join(timeout=10)
        self.stopping.set()
        for thread in list(self.threads):
            thread.join(timeout=30)
        os.unlink(self.path)

    def crash(self):
        """Gone at once, as a compositor that crashed: every client's
        connection broken, the socket file left behind."""
        self.stopping.set()
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for conversation in self.conversations:
            try:
                conversation.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self.threads:
            thread.join(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if not self.stopping.is_set():
            self.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            conversation = Conversation(self, connection)
            self.conversations.append(conversation)
            thread = threading.Thread(target=self._serve, args=(conversation,), daemon=True)
            self.threads.append(thread)
            thread.start()

    @staticmethod
    def _serve(conversation):
        with conversation.connection:
            try:
                conversation.serve()
            except OSError:
                pass  # the client has gone
