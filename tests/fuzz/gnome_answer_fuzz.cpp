// GNOME Shell's answer: the reply of windows-list's shell extension, as a
// D-Bus message in its wire format.
#include <cstdint>
#include <memory>

#include "report_check.hpp"
#include "window_list_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
  dbus_error_free(&error);
  if (reply == nullptr) return 0;  // the bus would not have delivered it
  auto windows = std::make_unique<SnapshotSource>();
  const WindowListReading reading = ReadWindowList(reply, *windows);
  dbus_message_unref(reply);
  CheckReport(reading == WindowListReading::kRead ? SourceOpening::Opened(std::move(windows))
                                                  : SourceOpening::Failed("not a window list"));
  return 0;
}
