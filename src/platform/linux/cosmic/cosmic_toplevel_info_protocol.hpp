// COSMIC's toplevel information protocol (cosmic-protocols,
// unstable/cosmic-toplevel-info-unstable-v1.xml), version 2 and 3, as far as
// the program speaks it: written from the protocol's documentation, with the
// requests and events numbered in their documented order.
//
// zcosmic_toplevel_info_v1: a global. From version 2 it lists nothing itself:
// the toplevels come from ext_foreign_toplevel_list_v1, and the client asks
// for COSMIC's extension of each handle. (Version 1 announced its own handles
// with their own title and `done`; the program does not read it.)
//   requests  0 stop                ()  [deprecated in v2: ignored]
//             1 get_cosmic_toplevel (new_id zcosmic_toplevel_handle_v1,
//                                    object ext_foreign_toplevel_handle_v1) [v2]
//   events    0 toplevel (new_id)   [v1 only]
//             1 finished ()         [v1; in v2 only as the answer to `stop`]
//             2 done     ()  after changes to several handles, so that they
//                            can be taken together                      [v2]
//
// zcosmic_toplevel_handle_v1: COSMIC's side of one foreign handle. Its
// initial properties are sent right after `get_cosmic_toplevel` (cosmic-comp
// sends them at its next refresh, up to 150 ms later); in version 2 they
// apply at the foreign handle's `done`, which stands in for this handle's own.
// After the foreign handle's `closed`, it says nothing more.
//   requests  0 destroy         ()
//   events    0 closed          ()  [v1 only]
//             1 done            ()  [v1 only]
//             2 title (string)      [v1 only]
//             3 app_id (string)     [v1 only]
//             4 output_enter (object wl_output)
//             5 output_leave (object wl_output)
//             6 workspace_enter     7 workspace_leave     [deprecated in v3]
//             8 state (array of uint32 state values): once on creation, and
//                     again on every change
//             9 geometry (object wl_output, int x, y, width, height)    [v2]
//            10 ext_workspace_enter 11 ext_workspace_leave             [v3]
//   state values: 0 maximized, 1 minimized, 2 activated, 3 fullscreen,
//                 4 sticky [v2]
#pragma once

#include <cstdint>

namespace cosmic_toplevel_info {

constexpr std::uint32_t kMaxVersion = 3;

constexpr std::uint16_t kInfoGetCosmicToplevel = 1;

constexpr std::uint16_t kHandleDestroy = 0;
constexpr std::uint16_t kHandleState = 8;

constexpr std::uint32_t kStateActivated = 2;

}  // namespace cosmic_toplevel_info
