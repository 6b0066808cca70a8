// GNOME Shell as windows-list-idled follows it over one session bus
// connection kept all session, so that a snapshot costs the shell no
// connection and no JavaScript: the idle time from Mutter's idle monitor
// (a watch that fires after a second without input, and one that fires at
// the next input), the windows from windows-list's shell extension, which
// tells its followers each change (followed_windows.hpp).
//
// Before each answer one GetIdletime, which Mutter answers in C from the
// shell's main loop, is the round trip: the extension tells its changes
// before the main loop turns to a call, and both leave over the shell's one
// connection, so every change made before the question has arrived with the
// answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "companion_desktop.hpp"
#include "followed_windows.hpp"
#include "session_bus.hpp"

class ShellFollower final : public CompanionDesktop {
 public:
  // GNOME Shell on the session bus, followed from now on. Null with `problem`
  // empty where there is no session bus or no GNOME Shell on it; with one line
  // when it does not answer within the desktop's time (and `silent` set when
  // that time passed, the bus or the shell saying nothing).
  static std::unique_ptr<ShellFollower> Open(std::string& problem, bool& silent);
  // Over a bus already open, whose deadline bounds the start (tests).
  static std::unique_ptr<ShellFollower> Follow(std::unique_ptr<SessionBus> bus,
                                               std::string& problem);

  int fd() const override { return bus_->fd(); }
  bool ReadAvailable() override;
  std::uint64_t IdleMs(std::uint64_t now_ms) const override;
  // Where the extension serves the list (or has just come, and its list is
  // on the way); else windows-list asks the shell itself.
  bool KeepsWindows() const override { return following_ || follow_asked_; }
  WindowsRead Windows(const Deadline& deadline, std::vector<CompanionWindow>& rows) override;

 private:
  enum class Call { kIdleWatch, kActiveWatch, kIdleTime, kFollow, kListOwner };

  ShellFollower(std::unique_ptr<SessionBus> bus, std::string shell)
      : bus_(std::move(bus)), shell_(std::move(shell)) {}
  bool Start();
  // Sends a call whose answer is handled as `call` says; its serial, 0 when it could not be sent.
  dbus_uint32_t Send(Call call, const char* destination, const char* path, const char* interface,
                     const char* method, dbus_uint64_t argument = 0);
  dbus_uint32_t SendIdleTimeQuestion() {
    return Send(Call::kIdleTime, shell_.c_str(), kIdlePath, kIdleInterface, "GetIdletime");
  }
  // Handles one message; the reply to `awaited` (0: none) sets `arrived`.
  void Handle(DBusMessage* message, dbus_uint32_t awaited, bool& arrived);
  void OnReply(DBusMessage* reply, Call call);
  void OnSignal(DBusMessage* signal);
  void OnWatchFired(std::uint32_t id);
  void OnOwnerChanged(const char* name, const char* new_owner);
  void OnIdleTime(std::uint64_t idle_ms);
  void AskToFollow();
  // Handles every message until the reply to `serial` (0: until none is
  // waiting), or the deadline; false when the bus went away.
  bool HandleUntil(dbus_uint32_t serial, const Deadline& deadline);

  static constexpr const char* kIdlePath = "/org/gnome/Mutter/IdleMonitor/Core";
  static constexpr const char* kIdleInterface = "org.gnome.Mutter.IdleMonitor";

  std::unique_ptr<SessionBus> bus_;
  std::string shell_;  // the shell's unique name: only it is believed
  bool gone_ = false;
  std::unordered_map<dbus_uint32_t, Call> waiting_;  // by serial
  // Idle time: Mutter's watch ids, and the last input as last told.
  std::uint32_t idle_watch_ = 0;
  std::uint32_t active_watch_ = 0;
  bool active_watch_asked_ = false;
  bool idle_ = false;
  std::uint64_t last_input_ms_ = 0;  // while idle, on the boot clock
  // The window list: while following_, windows_ is the extension's as last told.
  bool following_ = false;
  bool follow_asked_ = false;
  bool list_here_ = false;  // the shell holds the list's name
  // The name changed hands while Follow was on its way: its answer is of the
  // extension that was, and not believed.
  bool follow_stale_ = false;
  dbus_uint32_t round_trip_ = 0;  // the GetIdletime of a snapshot, until answered
  FollowedWindows windows_;
};
