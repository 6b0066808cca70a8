// The window list that windows-list's GNOME Shell extension answers with:
// GetWindows() -> a(sbb), each window's title, whether it has the focus and
// whether it is minimised, top-most first.
#pragma once

#include <dbus/dbus.h>

#include "snapshot_source.hpp"

enum class WindowListReading { kRead, kNotAWindowList, kTooManyWindows };

// Adds the reply's windows to `source`, in their order.
WindowListReading ReadWindowList(DBusMessage* reply, SnapshotSource& source);
