#include "window_answer.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The next of the variants in `windows`, if it holds a value of `type`.
bool NextValue(DBusMessageIter& windows, int type, void* value) {
  if (dbus_message_iter_get_arg_type(&windows) != DBUS_TYPE_VARIANT) return false;
  DBusMessageIter variant;
  dbus_message_iter_recurse(&windows, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != type) return false;
  dbus_message_iter_get_basic(&variant, value);
  dbus_message_iter_next(&windows);
  return true;
}

// Null when every window was read, else what went wrong.
const char* ReadWindows(DBusMessageIter& windows, SnapshotSource& snapshot) {
  while (dbus_message_iter_get_arg_type(&windows) != DBUS_TYPE_INVALID) {
    const char* caption = nullptr;
    dbus_bool_t active = FALSE;
    dbus_bool_t minimized = FALSE;
    if (!NextValue(windows, DBUS_TYPE_STRING, &caption) ||
        !NextValue(windows, DBUS_TYPE_BOOLEAN, &active) ||
        !NextValue(windows, DBUS_TYPE_BOOLEAN, &minimized)) {
      return "KWin's script answered with a malformed window list";
    }
    // A minimised window is never the one in front, even in the moment before
    // KWin moves the focus on.
    if (!snapshot.AddWindow(caption, active && !minimized)) {
      return "KWin's script listed more windows than windows-list believes a desktop has";
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<SnapshotSource> ReadWindowAnswer(DBusMessage* call, std::string& problem) {
  DBusMessageIter arguments;
  if (std::strcmp(dbus_message_get_signature(call), "avs") != 0 ||
      !dbus_message_iter_init(call, &arguments)) {
    problem = "KWin's script answered with something other than a window list";
    return nullptr;
  }
  DBusMessageIter windows;
  dbus_message_iter_recurse(&arguments, &windows);
  dbus_message_iter_next(&arguments);
  const char* script_problem = "";
  dbus_message_iter_get_basic(&arguments, &script_problem);
  if (*script_problem != '\0') {
    problem = std::string("KWin's script could not list the windows: ") + script_problem;
    std::replace(problem.begin(), problem.end(), '\n', ' ');  // one line on standard error
    return nullptr;
  }
  auto snapshot = std::make_unique<SnapshotSource>();
  if (const char* list_problem = ReadWindows(windows, *snapshot)) {
    problem = list_problem;
    return nullptr;
  }
  return snapshot;
}
