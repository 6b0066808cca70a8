#include "session_bus.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "builtin_name_services.hpp"
#include "deadline.hpp"

namespace {

// Where the session bus is: the address the session exported, or the
// per-user socket of systemd-style sessions. No address means no bus: libdbus
// would otherwise try to launch one, which a snapshot must never do.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  // D-Bus addresses escape all but a few characters; a plain path needs none
  // of that unless it holds one of them.
  std::string escaped;
  for (const char c : socket) {
    if (std::strchr("-_/.\\*", c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
        (c >= 'A' && c <= 'Z')) {
      escaped += c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      escaped += '%';
      escaped += kHex[static_cast<unsigned char>(c) >> 4];
      escaped += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return "unix:path=" + escaped;
}

constexpr long kMaxMessageBytes = 24L << 20;

std::string BusDidNotAnswer() {
  return "the session bus did not answer within " + std::to_string(kDesktopAnswerMs / 1000) + " s";
}

// The socket address of a `unix:path=` or `unix:abstract=` bus address (the
// first one of a list), with D-Bus's %XX escapes undone; false for any other.
bool UnixSocketOf(const std::string& address, sockaddr_un& socket_address, socklen_t& length) {
  const std::string entry = address.substr(0, address.find(';'));
  if (entry.rfind("unix:", 0) != 0) return false;
  std::string name;
  bool abstract = false;
  std::size_t start = 5;
  while (start <= entry.size()) {
    const std::size_t end = std::min(entry.find(',', start), entry.size());
    const std::string pair = entry.substr(start, end - start);
    abstract = pair.rfind("abstract=", 0) == 0;
    if (abstract || pair.rfind("path=", 0) == 0) {
      const std::string value = pair.substr(pair.find('=') + 1);
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
          name += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          name += value[i];
        }
      }
      break;
    }
    start = end + 1;
  }
  const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  if (name.empty() || offset + name.size() >= sizeof socket_address.sun_path) return false;
  socket_address = {};
  socket_address.sun_family = AF_UNIX;
  std::memcpy(socket_address.sun_path + offset, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                  (abstract ? 0 : 1));
  return true;
}

// libdbus connects without a time limit: a stopped bus whose queue of waiting
// connections is full would hold the run for good. So the bus is first tried
// with a connection of our own that never waits; a full queue is retried
// until the deadline. Anything but a full queue is left to libdbus to find.
bool BusTakesConnections(const std::string& address, const Deadline& deadline) {
  sockaddr_un socket_address{};
  socklen_t length = 0;
  if (!UnixSocketOf(address, socket_address, length)) return true;
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&socket_address), length);
    const int error = errno;
    close(fd);
    if (result == 0 || error != EAGAIN) return true;
    if (deadline.Passed()) return false;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// The bus's Hello, which gives the connection its unique name. Sent and
// waited for here rather than through dbus_bus_register or any blocking call
// of libdbus: while a connection is still being authenticated, libdbus waits
// for the bus without a time limit, and a stopped bus would hold the run for
// good. Nothing else is on the connection yet, so dispatching takes nothing
// away from later waits.
bool Greet(DBusConnection* connection, const Deadline& deadline) {
  Message hello = MethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  DBusPendingCall* sent = nullptr;
  if (hello == nullptr ||
      !dbus_connection_send_with_reply(connection, hello.get(), &sent, deadline.LeftMs(1)) ||
      sent == nullptr) {
    return false;
  }
  const PendingReply pending(sent);
  while (!dbus_pending_call_get_completed(sent)) {
    if (deadline.Passed() || !dbus_connection_read_write_dispatch(connection, deadline.LeftMs(1))) {
      return false;
    }
  }
  Message reply(dbus_pending_call_steal_reply(sent));
  const char* name = nullptr;
  return reply != nullptr &&
         dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
         dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
         dbus_bus_set_unique_name(connection, name);
}

void AnswerWithError(DBusConnection* connection, DBusMessage* call) {
  if (dbus_message_get_no_reply(call)) return;
  DBusMessage* error =
      dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "windows-list answers no calls");
  if (error == nullptr) return;
  dbus_connection_send(connection, error, nullptr);
  dbus_message_unref(error);
}

}  // namespace

Message MethodCall(const char* destination, const char* path, const char* interface,
                   const char* method) {
  return Message(dbus_message_new_method_call(destination, path, interface, method));
}

std::unique_ptr<SessionBus> SessionBus::Open(const Deadline& deadline, std::string& problem) {
  const std::string address = SessionBusAddress();
  if (address.empty()) return nullptr;
  if (!BusTakesConnections(address, deadline)) {
    problem = BusDidNotAnswer();
    return nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  // libdbus may look up a host (a tcp: address) or the user (to authenticate).
  KeepNameLookupsBuiltIn();
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection == nullptr) {
    dbus_error_free(&error);
    return nullptr;
  }
  // A lost bus must come back as failed calls, not end the process.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // However much a peer sends, what is held stays bounded: far above the
  // longest window list a desktop sends, far below the memory a run may use.
  dbus_connection_set_max_message_size(connection, kMaxMessageBytes);
  dbus_connection_set_max_received_size(connection, kMaxMessageBytes);
  if (!Greet(connection, deadline)) {
    if (deadline.Passed()) problem = BusDidNotAnswer();
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  return std::unique_ptr<SessionBus>(new SessionBus(connection, deadline));
}

int SessionBus::Bounded(int timeout_ms) const {
  const int left_ms = deadline_.LeftMs(1);
  return timeout_ms < left_ms ? timeout_ms : left_ms;
}

// dbus_connection_flush waits until the bus has taken everything, for as long
// as that takes: a bus that stops reading would hold the run. This waits only
// until the deadline, and then writes once more what the socket takes at once,
// so that a last message (a script unloaded) still goes out where it can.
void SessionBus::Flush() {
  while (dbus_connection_has_messages_to_send(connection_) && !deadline_.Passed()) {
    if (!dbus_connection_read_write(connection_, deadline_.LeftMs(1))) return;
  }
  if (dbus_connection_has_messages_to_send(connection_)) {
    dbus_connection_read_write(connection_, 0);
  }
}

SessionBus::~SessionBus() {
  Flush();
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

const char* SessionBus::UniqueName() const { return dbus_bus_get_unique_name(connection_); }

PendingReply SessionBus::Send(const Message& call, int timeout_ms) {
  DBusPendingCall* pending = nullptr;
  if (call == nullptr ||
      !dbus_connection_send_with_reply(connection_, call.get(), &pending, Bounded(timeout_ms))) {
    return nullptr;
  }
  return PendingReply(pending);  // null too when the connection is already lost
}

Message SessionBus::Wait(const PendingReply& pending, std::string* error) {
  if (pending == nullptr) {
    if (error != nullptr) *error = DBUS_ERROR_DISCONNECTED;
    return nullptr;
  }
  Flush();
  dbus_pending_call_block(pending.get());  // bounded by the call's own time-out
  Message reply(dbus_pending_call_steal_reply(pending.get()));
  if (reply == nullptr) {
    if (error != nullptr) *error = DBUS_ERROR_NO_REPLY;
    return nullptr;
  }
  if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    if (error != nullptr) *error = dbus_message_get_error_name(reply.get());
    return nullptr;
  }
  return reply;
}

Message SessionBus::Call(const Message& call, int timeout_ms, std::string* error) {
  return Wait(Send(call, timeout_ms), error);
}

// A question about a bus name, which the bus daemon itself answers.
PendingReply SessionBus::SendNameQuestion(const char* method, const char* name) {
  Message call = MethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
  if (call == nullptr ||
      !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return Send(call, 1000);
}

PendingReply SessionBus::SendHasOwner(const char* name) {
  return SendNameQuestion("NameHasOwner", name);
}

bool SessionBus::WaitHasOwner(const PendingReply& pending) {
  Message reply = Wait(pending);
  dbus_bool_t owned = FALSE;
  return reply != nullptr &&
         dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned,
                               DBUS_TYPE_INVALID) &&
         owned;
}

PendingReply SessionBus::SendGetNameOwner(const char* name) {
  return SendNameQuestion("GetNameOwner", name);
}

std::string SessionBus::WaitNameOwner(const PendingReply& pending) {
  Message reply = Wait(pending);
  const char* owner = nullptr;
  if (reply == nullptr ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)) {
    return {};
  }
  return owner;
}

int SessionBus::fd() const {
  int fd = -1;
  return dbus_connection_get_unix_fd(connection_, &fd) ? fd : -1;
}

dbus_uint32_t SessionBus::SendNow(const Message& message) {
  dbus_uint32_t serial = 0;
  if (message == nullptr || !dbus_connection_send(connection_, message.get(), &serial)) return 0;
  Flush();
  return serial;
}

Message SessionBus::Next(const Deadline& wait_until) {
  for (;;) {
    while (DBusMessage* raw = dbus_connection_pop_message(connection_)) {
      if (dbus_message_get_type(raw) != DBUS_MESSAGE_TYPE_METHOD_CALL) return Message(raw);
      AnswerWithError(connection_, raw);
      dbus_message_unref(raw);
    }
    // Reads what the socket holds, without waiting where the time has passed.
    if (!dbus_connection_read_write(connection_, wait_until.LeftMs()) || !connected()) {
      return nullptr;
    }
    if (dbus_connection_get_dispatch_status(connection_) != DBUS_DISPATCH_DATA_REMAINS &&
        wait_until.Passed()) {
      return nullptr;
    }
  }
}

Message SessionBus::WaitForCall(const std::string& sender, const char* interface,
                                const char* member, int timeout_ms) {
  const Deadline deadline(Bounded(timeout_ms));
  for (;;) {
    while (DBusMessage* raw = dbus_connection_pop_message(connection_)) {
      Message message(raw);
      if (dbus_message_get_type(raw) != DBUS_MESSAGE_TYPE_METHOD_CALL) continue;
      const char* from = dbus_message_get_sender(raw);
      if (!dbus_message_is_method_call(raw, interface, member) || from == nullptr ||
          sender != from) {
        AnswerWithError(connection_, raw);
        continue;
      }
      if (!dbus_message_get_no_reply(raw)) {
        if (DBusMessage* reply = dbus_message_new_method_return(raw)) {
          dbus_connection_send(connection_, reply, nullptr);
          dbus_message_unref(reply);
        }
      }
      Flush();
      return message;
    }
    if (deadline.Passed()) return nullptr;
    if (!dbus_connection_read_write(connection_, deadline.LeftMs())) return nullptr;
  }
}
