#include "shell_follower.hpp"

#include <cstring>

#include "boot_clock.hpp"
#include "seat_idleness.hpp"

namespace {

constexpr const char* kIdleName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kListName = "org.quorbelin.WindowsList1";
constexpr const char* kListPath = "/org/quorbelin/WindowsList1";
constexpr const char* kListInterface = "org.quorbelin.WindowsList1";

bool Same(const char* a, const std::string& b) { return a != nullptr && b == a; }

// The bus's word that a name has a new owner ("" when none), for the names
// the follower cares about: the idle monitor's (the shell's own) and the list's.
void WatchOwner(SessionBus& bus, const char* name) {
  const std::string rule =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='") +
      name + "'";
  dbus_bus_add_match(bus.connection(), rule.c_str(), nullptr);  // no error asked: never blocks
}

}  // namespace

std::unique_ptr<ShellFollower> ShellFollower::Open(std::string& problem, bool& silent) {
  const Deadline deadline(kDesktopAnswerMs);
  std::unique_ptr<SessionBus> bus = SessionBus::Open(deadline, problem);
  std::unique_ptr<ShellFollower> follower =
      bus != nullptr ? Follow(std::move(bus), problem) : nullptr;
  silent = follower == nullptr && !problem.empty() && deadline.Passed();
  return follower;
}

std::unique_ptr<ShellFollower> ShellFollower::Follow(std::unique_ptr<SessionBus> bus,
                                                     std::string& problem) {
  WatchOwner(*bus, kIdleName);
  WatchOwner(*bus, kListName);
  // After the rules: an owner that changes from now on is told.
  std::string shell = bus->WaitNameOwner(bus->SendGetNameOwner(kIdleName));
  if (shell.empty()) {
    if (bus->deadline().Passed()) problem = "the session bus did not answer in time";
    return nullptr;
  }
  std::unique_ptr<ShellFollower> follower(new ShellFollower(std::move(bus), std::move(shell)));
  if (!follower->Start()) {
    problem = "GNOME Shell did not answer for its idle monitor within " +
              std::to_string(kDesktopAnswerMs / 1000) + " s";
    return nullptr;
  }
  return follower;
}

bool ShellFollower::Start() {
  Send(Call::kIdleWatch, shell_.c_str(), kIdlePath, kIdleInterface, "AddIdleWatch",
       kIdleThresholdMs);
  SendIdleTimeQuestion();
  Send(Call::kListOwner, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
  // Every answer, the list's included, before the first snapshot; an
  // extension that does not answer leaves the companion the idle time.
  return HandleUntil(0, bus_->deadline()) && idle_watch_ != 0;
}

dbus_uint32_t ShellFollower::Send(Call call, const char* destination, const char* path,
                                  const char* interface, const char* method,
                                  dbus_uint64_t argument) {
  Message message = MethodCall(destination, path, interface, method);
  if (message == nullptr) return 0;
  bool filled = true;
  if (call == Call::kIdleWatch) {
    filled =
        dbus_message_append_args(message.get(), DBUS_TYPE_UINT64, &argument, DBUS_TYPE_INVALID);
  } else if (call == Call::kListOwner) {
    filled =
        dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &kListName, DBUS_TYPE_INVALID);
  }
  const dbus_uint32_t serial = filled ? bus_->SendNow(message) : 0;
  if (serial != 0) waiting_[serial] = call;
  return serial;
}

void ShellFollower::AskToFollow() {
  if (follow_asked_) return;
  follow_asked_ = true;
  Send(Call::kFollow, shell_.c_str(), kListPath, kListInterface, "Follow");
}

bool ShellFollower::HandleUntil(dbus_uint32_t serial, const Deadline& deadline) {
  bool arrived = false;
  while (!gone_ && !arrived && (serial != 0 || !waiting_.empty())) {
    Message message = bus_->Next(deadline);
    if (message == nullptr) break;
    Handle(message.get(), serial, arrived);
  }
  if (!bus_->connected()) gone_ = true;
  return !gone_;
}

bool ShellFollower::ReadAvailable() {
  const Deadline now(0);
  while (!gone_) {
    Message message = bus_->Next(now);
    if (message == nullptr) break;
    bool arrived = false;
    Handle(message.get(), 0, arrived);
  }
  if (!bus_->connected()) gone_ = true;
  return !gone_;
}

void ShellFollower::Handle(DBusMessage* message, dbus_uint32_t awaited, bool& arrived) {
  const int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_SIGNAL) return OnSignal(message);
  if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) return;
  const dbus_uint32_t serial = dbus_message_get_reply_serial(message);
  const auto call = waiting_.find(serial);
  if (call == waiting_.end()) return;
  const Call what = call->second;
  waiting_.erase(call);
  if (serial == awaited) arrived = true;
  if (serial == round_trip_) round_trip_ = 0;
  OnReply(message, what);
}

void ShellFollower::OnReply(DBusMessage* reply, Call call) {
  const bool answered = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  dbus_uint64_t idle_ms = 0;
  dbus_uint32_t id = 0;
  const char* owner = nullptr;
  switch (call) {
    case Call::kIdleTime:
      if (answered &&
          dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT64, &idle_ms, DBUS_TYPE_INVALID)) {
        OnIdleTime(idle_ms);
      }
      break;
    case Call::kIdleWatch:
    case Call::kActiveWatch:
      if (call == Call::kActiveWatch) active_watch_asked_ = false;
      if (answered &&
          dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
        (call == Call::kIdleWatch ? idle_watch_ : active_watch_) = id;
      }
      break;
    case Call::kListOwner:
      if (answered &&
          dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)) {
        OnOwnerChanged(kListName, owner);
      }
      break;
    case Call::kFollow:
      follow_asked_ = false;
      if (follow_stale_) {
        follow_stale_ = false;
        following_ = false;
        if (list_here_) AskToFollow();
        break;
      }
      // The whole list as it is now: what was told before it is in it.
      following_ =
          answered && Same(dbus_message_get_sender(reply), shell_) && windows_.Reset(reply);
      break;
  }
}

void ShellFollower::OnSignal(DBusMessage* signal) {
  if (dbus_message_is_signal(signal, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    gone_ = true;
    return;
  }
  const char* sender = dbus_message_get_sender(signal);
  if (dbus_message_is_signal(signal, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
      Same(sender, DBUS_SERVICE_DBUS)) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (dbus_message_get_args(signal, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                              &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
      OnOwnerChanged(name, new_owner);
    }
    return;
  }
  // Anyone on the bus can send a signal: only the shell's are believed.
  if (!Same(sender, shell_)) return;
  dbus_uint32_t id = 0;
  if (dbus_message_is_signal(signal, kIdleInterface, "WatchFired")) {
    if (dbus_message_get_args(signal, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
      OnWatchFired(id);
    }
    return;
  }
  if (dbus_message_is_signal(signal, kListInterface, "Changed") &&
      Same(dbus_message_get_path(signal), kListPath) && following_ && !follow_asked_ &&
      !windows_.Apply(signal)) {
    // Told something that does not add up: the whole list again.
    following_ = false;
    AskToFollow();
  }
}

void ShellFollower::OnWatchFired(std::uint32_t id) {
  if (id != 0 && id == active_watch_) {
    active_watch_ = 0;  // it fires once
    idle_ = false;
  } else if (id != 0 && id == idle_watch_) {
    // A second without input; how long exactly, Mutter says. The next input
    // is told by a watch asked for before that answer, so none is missed.
    idle_ = true;
    const std::uint64_t now = BootMilliseconds();
    last_input_ms_ = now > kIdleThresholdMs ? now - kIdleThresholdMs : 0;
    if (active_watch_ == 0 && !active_watch_asked_) {
      active_watch_asked_ = true;
      Send(Call::kActiveWatch, shell_.c_str(), kIdlePath, kIdleInterface, "AddUserActiveWatch");
    }
    SendIdleTimeQuestion();
  }
}

void ShellFollower::OnOwnerChanged(const char* name, const char* new_owner) {
  if (std::strcmp(name, kIdleName) == 0) {
    if (!Same(new_owner, shell_)) gone_ = true;  // the shell ended, or another took over
    return;
  }
  if (std::strcmp(name, kListName) != 0) return;
  following_ = false;
  // The list is believed only from the shell itself: its changes then come
  // in order with the idle monitor's answers.
  list_here_ = Same(new_owner, shell_);
  if (follow_asked_) {
    follow_stale_ = true;
  } else if (list_here_) {
    AskToFollow();
  }
}

void ShellFollower::OnIdleTime(std::uint64_t idle_ms) {
  idle_ = idle_ms >= kIdleThresholdMs;
  const std::uint64_t now = BootMilliseconds();
  last_input_ms_ = now > idle_ms ? now - idle_ms : 0;
}

std::uint64_t ShellFollower::IdleMs(std::uint64_t now_ms) const {
  return idle_ && now_ms > last_input_ms_ ? now_ms - last_input_ms_ : 0;
}

WindowsRead ShellFollower::Windows(const Deadline& deadline, std::vector<CompanionWindow>& rows) {
  rows.clear();
  // One question in flight at a time: a later one is not answered before it.
  if (round_trip_ == 0) round_trip_ = SendIdleTimeQuestion();
  const bool alive = HandleUntil(round_trip_, deadline);
  ReadAvailable();  // what came with the answer, before the poll
  if (!alive || !following_) return WindowsRead::kUnavailable;
  rows = windows_.Rows();
  // A shell that has not answered in time is taken at its last word: while
  // its main loop stands still, its windows do not change either.
  return round_trip_ == 0 ? WindowsRead::kCurrent : WindowsRead::kAsLastTold;
}
