// windows-list-idled's copy of GNOME Shell's window list: the input is a run
// of D-Bus messages in their wire format, the first taken as the extension's
// answer to Follow and the rest as its Changed signals, as the companion
// reads them. While the list is believed, its rows go through the companion's
// socket format into the program's report.
#include <dbus/dbus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "companion_socket.hpp"
#include "followed_windows.hpp"
#include "report_check.hpp"
#include "snapshot_source.hpp"

namespace {

// The next whole message of `bytes`, taken off its front; null at the end or
// on what the bus would not have delivered.
DBusMessage* NextMessage(std::string_view& bytes) {
  if (bytes.size() < 16) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  const int size =
      dbus_message_demarshal_bytes_needed(bytes.data(), static_cast<int>(bytes.size()));
  if (size <= 0 || static_cast<std::size_t>(size) > bytes.size()) return nullptr;
  DBusMessage* message = dbus_message_demarshal(bytes.data(), size, &error);
  dbus_error_free(&error);
  bytes.remove_prefix(static_cast<std::size_t>(size));
  return message;
}

void CheckRows(const FollowedWindows& windows) {
  const std::string passed_on = CompanionRows(windows.Rows());
  std::vector<CompanionWindow> read;
  if (ReadCompanionRows(passed_on, read) != CompanionRowsRead::kListed) {
    Broken("the companion's rows read back whole", passed_on);
  }
  auto snapshot = std::make_unique<SnapshotSource>();
  for (const CompanionWindow& window : read) snapshot->AddWindow(window.title, window.front);
  CheckReport(SourceOpening::Opened(std::move(snapshot)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FollowedWindows windows;
  bool believed = false, first = true;
  while (DBusMessage* message = NextMessage(bytes)) {
    believed = first ? windows.Reset(message) : believed && windows.Apply(message);
    first = false;
    dbus_message_unref(message);
    if (believed) CheckRows(windows);
  }
  return 0;
}
