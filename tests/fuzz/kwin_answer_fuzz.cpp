// KWin's answer: the call KWin's script makes on the program's connection,
// as a D-Bus message in its wire format.
#include <cstdint>
#include <string>

#include "report_check.hpp"
#include "window_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* call =
      dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
  dbus_error_free(&error);
  if (call == nullptr) return 0;  // the bus would not have delivered it
  std::string problem;
  std::unique_ptr<SnapshotSource> windows = ReadWindowAnswer(call, problem);
  dbus_message_unref(call);
  CheckReport(windows != nullptr ? SourceOpening::Opened(std::move(windows))
                                 : SourceOpening::Failed(problem));
  return 0;
}
