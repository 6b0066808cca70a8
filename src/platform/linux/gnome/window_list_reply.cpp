#include "window_list_reply.hpp"

namespace {

bool ReadBoolean(DBusMessageIter& field, dbus_bool_t& value) {
  if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_BOOLEAN) return false;
  dbus_message_iter_get_basic(&field, &value);
  dbus_message_iter_next(&field);
  return true;
}

// One (title, focused, minimised) of the list.
WindowListReading ReadWindow(DBusMessageIter& window, SnapshotSource& source) {
  DBusMessageIter field;
  dbus_message_iter_recurse(&window, &field);
  if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) {
    return WindowListReading::kNotAWindowList;
  }
  const char* title = nullptr;
  dbus_message_iter_get_basic(&field, &title);
  dbus_message_iter_next(&field);
  dbus_bool_t focused = FALSE, minimised = FALSE;
  if (!ReadBoolean(field, focused) || !ReadBoolean(field, minimised)) {
    return WindowListReading::kNotAWindowList;
  }
  // Minimised windows keep their row, as on Windows.
  return source.AddWindow(title, focused != FALSE) ? WindowListReading::kRead
                                                   : WindowListReading::kTooManyWindows;
}

}  // namespace

WindowListReading ReadWindowList(DBusMessage* reply, SnapshotSource& source) {
  if (!dbus_message_has_signature(reply, "a(sbb)")) return WindowListReading::kNotAWindowList;
  DBusMessageIter list, window;
  dbus_message_iter_init(reply, &list);
  dbus_message_iter_recurse(&list, &window);
  for (; dbus_message_iter_get_arg_type(&window) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&window)) {
    const WindowListReading reading = ReadWindow(window, source);
    if (reading != WindowListReading::kRead) return reading;
  }
  return WindowListReading::kRead;
}
