// The user's session bus, for the desktops that answer over D-Bus (KWin, GNOME
// Shell). A thin layer over libdbus-1: one private connection per run, calls
// that can be sent together and waited for later, and every wait bounded.
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string>

#include "deadline.hpp"

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct PendingUnref {
  void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using PendingReply = std::unique_ptr<DBusPendingCall, PendingUnref>;

// A method call to be filled with arguments and sent.
Message MethodCall(const char* destination, const char* path, const char* interface,
                   const char* method);

class SessionBus {
 public:
  // The session bus of DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; null
  // when there is none, or with one line in `problem` when it does not greet
  // this connection by `deadline`. Never starts a bus of its own. Every call
  // and wait on the connection ends by `deadline` as well, whatever time-out
  // it is given.
  static std::unique_ptr<SessionBus> Open(const Deadline& deadline, std::string& problem);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  DBusConnection* connection() const { return connection_; }
  // The run's deadline, which every call on the connection keeps to.
  const Deadline& deadline() const { return deadline_; }
  // This connection's unique name (":1.42"), for peers that call back.
  const char* UniqueName() const;

  // Sends a call now; Wait collects its reply. Calls sent one after another
  // travel together, so their replies cost one round trip.
  PendingReply Send(const Message& call, int timeout_ms);
  // The reply; null on an error reply, a time-out or a lost bus, with the
  // error's name in `error` when asked for.
  Message Wait(const PendingReply& pending, std::string* error = nullptr);
  Message Call(const Message& call, int timeout_ms, std::string* error = nullptr);

  // Sends org.freedesktop.DBus.NameHasOwner; WaitHasOwner reads its answer.
  PendingReply SendHasOwner(const char* name);
  bool WaitHasOwner(const PendingReply& pending);

  // Sends org.freedesktop.DBus.GetNameOwner; WaitNameOwner reads the owner's
  // unique name (empty when the name has none).
  PendingReply SendGetNameOwner(const char* name);
  std::string WaitNameOwner(const PendingReply& pending);

  // Waits until the peer `sender` (a unique name) calls `interface`.`member`
  // on this connection, answers it with an empty reply and hands the call
  // over; null after `timeout_ms` or when the bus goes away. Calls from anyone
  // else, and other calls, are answered with an error: any program on the bus
  // can call this connection, and only the expected peer is believed.
  Message WaitForCall(const std::string& sender, const char* interface, const char* member,
                      int timeout_ms);

  // Hands what was sent to the bus, waiting no later than the deadline.
  void Flush();

  // For a program that stays on the bus (windows-list-idled), which reads the
  // messages itself, in the order they came, rather than through pending
  // calls. Sends `message` without waiting; its serial, for the reply's
  // reply_serial, or 0 when it could not be sent.
  dbus_uint32_t SendNow(const Message& message);
  // The next message that has arrived, waiting for one no later than
  // `wait_until` (or not at all, where it has passed); null when none came or
  // the bus went away (see connected). Calls to this connection are answered
  // with an error here and not passed on: nobody is meant to call it.
  Message Next(const Deadline& wait_until);
  bool connected() const { return dbus_connection_get_is_connected(connection_) != FALSE; }
  // The descriptor to poll while nothing is expected.
  int fd() const;
  // The time every later wait ends by, as the run's deadline did.
  void SetDeadline(const Deadline& deadline) { deadline_ = deadline; }

 private:
  SessionBus(DBusConnection* connection, const Deadline& deadline)
      : connection_(connection), deadline_(deadline) {}
  PendingReply SendNameQuestion(const char* method, const char* name);
  // `timeout_ms`, or less where the deadline comes first.
  int Bounded(int timeout_ms) const;
  DBusConnection* connection_;
  Deadline deadline_;
};
