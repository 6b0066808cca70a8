// The connection to the compositor: the globals every window needs, waits
// with a deadline, and the lines this client answers with.
#pragma once

#include <wayland-client.h>

#include <functional>
#include <string>

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland_windows {

extern wl_display* display;
extern wl_compositor* compositor;
extern wl_seat* seat;  // null on a compositor without one
extern xdg_wm_base* wm_base;
extern xdg_activation_v1* activation;  // null on a compositor that does not offer it
extern wl_buffer* buffer;              // one grey buffer shows in every window

constexpr int kWidth = 240, kHeight = 160;

// Connects to WAYLAND_DISPLAY and binds the globals; fails without the basic ones.
void Connect();

[[noreturn]] void Fail(const std::string& what);  // exits with status 2
void Answer(const std::string& line);             // a line on standard output, at once

void RoundTrip();
// Reads and handles what the compositor sent, waiting at most `timeout_ms` for it.
void Dispatch(int timeout_ms);
// Handles the compositor's events until `done` holds; fails when that takes too long.
void WaitFor(const std::function<bool()>& done, const std::string& what);

}  // namespace wayland_windows
