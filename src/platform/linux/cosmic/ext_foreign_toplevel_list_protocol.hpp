// The toplevel list of wayland-protocols (staging), version 1, as far as the
// program speaks it: written from the protocol's documentation, with the
// requests and events numbered in their documented order. COSMIC, sway 1.10+
// and labwc 0.8+ offer it; on its own it tells no window's state, so it can
// not say which window is in front.
//
// ext_foreign_toplevel_list_v1: a global. Once bound, it announces every
// mapped toplevel, and every later one, with a new handle object; a client
// that wants the present state only makes a round trip after binding.
//   requests  0 stop     ()  no more announcements; `finished` answers it
//             1 destroy  ()  after `finished` (or for a client that leaves)
//   events    0 toplevel (new_id ext_foreign_toplevel_handle_v1)
//             1 finished ()  no more `toplevel` events
//
// ext_foreign_toplevel_handle_v1: one mapped toplevel. Its properties are
// double-buffered: each applies at the next `done`, which the compositor
// sends after the initial properties and after every set of changes.
// Extension protocols (COSMIC's) apply their own state at the same `done`,
// and their objects are to be destroyed before the handle.
//   requests  0 destroy    ()
//   events    0 closed     ()  the toplevel is gone; no event follows
//             1 done       ()
//             2 title      (string)  UTF-8 by the protocol's word, unchecked
//             3 app_id     (string)
//             4 identifier (string)  stable, up to 32 printable ASCII bytes
#pragma once

#include <cstdint>

namespace ext_toplevel_list {

constexpr std::uint32_t kMaxVersion = 1;

constexpr std::uint16_t kListStop = 0;
constexpr std::uint16_t kListToplevel = 0;

constexpr std::uint16_t kHandleDestroy = 0;
constexpr std::uint16_t kHandleClosed = 0;
constexpr std::uint16_t kHandleDone = 1;
constexpr std::uint16_t kHandleTitle = 2;

}  // namespace ext_toplevel_list
