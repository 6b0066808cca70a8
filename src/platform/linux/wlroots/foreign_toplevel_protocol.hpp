// The wlroots foreign-toplevel management protocol, version 3, as far as the
// program speaks it: written from the protocol's documentation, with the
// requests and events numbered in their documented order.
//
// zwlr_foreign_toplevel_manager_v1: a global that lists the compositor's
// toplevel windows to a client such as a task bar. Once bound, it announces
// every toplevel that exists, and every later one, with a new handle object.
//   requests  0 stop      ()   the client wants no more announcements; the
//                              compositor answers with `finished`
//   events    0 toplevel  (new_id zwlr_foreign_toplevel_handle_v1)
//             1 finished  ()   no more events; the manager object is gone
//
// zwlr_foreign_toplevel_handle_v1: one toplevel. Its properties come as
// events, and `done` says that a set of changes is complete: a handle's state
// is known once it has sent `done`.
//   requests  0 set_maximized   1 unset_maximized   2 set_minimized
//             3 unset_minimized 4 activate (object wl_seat)  5 close
//             6 set_rectangle (object wl_surface, int x, int y, int w, int h)
//             7 destroy         8 set_fullscreen (object wl_output, nullable)  [v2]
//             9 unset_fullscreen [v2]
//   events    0 title        (string)  UTF-8 by the protocol's word, unchecked
//             1 app_id       (string)
//             2 output_enter (object wl_output)
//             3 output_leave (object wl_output)
//             4 state        (array of uint32 state values)
//             5 done         ()
//             6 closed       ()   the toplevel is gone; only destroy may follow
//             7 parent       (object zwlr_foreign_toplevel_handle_v1, nullable)  [v3]
//   state values: 0 maximized, 1 minimized, 2 activated, 3 fullscreen [v2]
#pragma once

#include <cstdint>

namespace foreign_toplevel {

constexpr std::uint32_t kMaxVersion = 3;

constexpr std::uint16_t kManagerStop = 0;
constexpr std::uint16_t kManagerToplevel = 0;

constexpr std::uint16_t kHandleDestroy = 7;
constexpr std::uint16_t kHandleTitle = 0;
constexpr std::uint16_t kHandleState = 4;
constexpr std::uint16_t kHandleDone = 5;
constexpr std::uint16_t kHandleClosed = 6;

constexpr std::uint32_t kStateActivated = 2;

}  // namespace foreign_toplevel
