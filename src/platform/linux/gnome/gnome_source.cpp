// GNOME Shell gives ordinary programs no window list on Wayland: our shell
// extension (gnome-extension/) serves one on the shell's own bus name. The idle
// time comes from Mutter's idle monitor, which answers anyone. Both calls go
// out together, so a snapshot costs one round trip to the shell. Only when the
// extension does not answer is the shell asked why (extension_state.cpp).
#include "gnome_source.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "deadline.hpp"
#include "extension_state.hpp"
#include "snapshot_source.hpp"
#include "window_list_reply.hpp"

namespace {

// The shell answers from its main loop; a frame or two is the usual wait. Past
// this the snapshot fails instead of holding up the time tracker.
constexpr int kCallTimeoutMs = 2000;

// Its windows, top-most first: title, focused, minimised.
Message WindowListCall() {
  return MethodCall("org.gnome.Shell", "/org/quorbelin/WindowsList1", "org.quorbelin.WindowsList1",
                    "GetWindows");
}

Message IdleTimeCall() {
  return MethodCall("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                    "org.gnome.Mutter.IdleMonitor", "GetIdletime");
}

bool IsMissingObject(const std::string& error) {
  return error == DBUS_ERROR_UNKNOWN_METHOD || error == DBUS_ERROR_UNKNOWN_OBJECT ||
         error == DBUS_ERROR_UNKNOWN_INTERFACE;
}

std::string CallProblem(const std::string& error) {
  if (error == DBUS_ERROR_NO_REPLY || error == DBUS_ERROR_TIMEOUT) {
    return "GNOME Shell did not answer for its window list within " +
           std::to_string(kCallTimeoutMs / 1000) + " s";
  }
  return "GNOME Shell did not give its window list (" + error + ")";
}

// No answer leaves the idle time unknown; the report then says 0.
void ReadIdleTime(const Message& reply, SnapshotSource& source) {
  dbus_uint64_t idle_ms = 0;
  if (reply == nullptr ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT64, &idle_ms, DBUS_TYPE_INVALID)) {
    return;
  }
  constexpr dbus_uint64_t kLongest = std::numeric_limits<std::uint32_t>::max();
  source.SetIdleMilliseconds(static_cast<std::uint32_t>(idle_ms < kLongest ? idle_ms : kLongest));
}

}  // namespace

SourceOpening OpenGnomeDesktop(SessionBus& bus) {
  const Deadline& deadline = bus.deadline();  // the run's, set when the bus was opened
  const PendingReply windows = bus.Send(WindowListCall(), deadline.LeftMs());
  const PendingReply idle = bus.Send(IdleTimeCall(), deadline.LeftMs());
  std::string error;
  const Message list = bus.Wait(windows, &error);
  // No such object, or one that answers in another form: the extension is
  // missing, off, broken or of another version, and GNOME Shell knows which.
  if (list == nullptr && IsMissingObject(error)) {
    return SourceOpening::Failed(ExtensionProblem(bus, deadline));
  }
  if (list == nullptr) return SourceOpening::Failed(CallProblem(error));
  auto source = std::make_unique<SnapshotSource>();
  switch (ReadWindowList(list.get(), *source)) {
    case WindowListReading::kRead:
      break;
    case WindowListReading::kNotAWindowList:
      return SourceOpening::Failed(ExtensionProblem(bus, deadline));
    case WindowListReading::kTooManyWindows:
      return SourceOpening::Failed(
          "GNOME Shell listed more windows than windows-list believes a desktop has");
  }
  ReadIdleTime(bus.Wait(idle), *source);
  return SourceOpening::Opened(std::move(source));
}
