// Raising a window the one way GNOME Shell honours: an xdg-activation token
// made with the serial of a key press that reached this client.
#pragma once

#include <functional>

#include "window.hpp"

namespace wayland_windows {

// Follows the seat's keyboard; called right after Connect, before any event is read.
void TrackKeyboard();

// Waits until this client has the keyboard focus, calls `armed` (whose caller
// then presses a key), and after that press activates `window`; returns once
// it has the focus.
void RaiseAfterKeyPress(Window& window, const std::function<void()>& armed);

}  // namespace wayland_windows
