// The two idle notification protocols, as far as windows-list-idled speaks
// them: written from their documentation, requests and events numbered in
// their documented order. Both tell a client when a seat has had no input for
// a time the client chose, counted from the moment it asked, and when input
// comes again; neither tells how long a seat has been idle already.
//
// ext_idle_notifier_v1 (wayland-protocols, staging; KWin 5.27 and later,
// wlroots 0.16 and later): a global.
//   requests  0 destroy ()
//             1 get_idle_notification (new_id ext_idle_notification_v1,
//                   uint timeout_ms, object wl_seat)
//                   idle inhibitors (a video that is playing, say) count as
//                   activity: no `idled` while one is active
//             2 get_input_idle_notification (new_id ext_idle_notification_v1,
//                   uint timeout_ms, object wl_seat)                     [v2]
//                   only input counts; inhibitors are ignored
//
// ext_idle_notification_v1: one timeout on one seat. It starts as not idle.
//   requests  0 destroy ()
//   events    0 idled   ()  no activity for timeout_ms
//             1 resumed ()  activity again after `idled`
//
// org_kde_kwin_idle (KWin; wlroots 0.15 and older, e.g. sway 1.7): a global.
//   requests  0 get_idle_timeout (new_id org_kde_kwin_idle_timeout,
//                   object wl_seat, uint timeout_ms)
//
// org_kde_kwin_idle_timeout: one timeout on one seat.
//   requests  0 release ()
//             1 simulate_user_activity ()  restarts the timeout as input would
//   events    0 idle    ()  no activity for timeout_ms
//             1 resumed ()  activity again after `idle`
#pragma once

#include <cstdint>

namespace idle_protocols {

inline constexpr char kExtNotifier[] = "ext_idle_notifier_v1";
constexpr std::uint32_t kExtMaxVersion = 2;
constexpr std::uint32_t kExtInputVersion = 2;  // where get_input_idle_notification appeared
constexpr std::uint16_t kExtGetIdleNotification = 1;
constexpr std::uint16_t kExtGetInputIdleNotification = 2;

inline constexpr char kKdeIdle[] = "org_kde_kwin_idle";
constexpr std::uint16_t kKdeGetIdleTimeout = 0;

inline constexpr char kSeat[] = "wl_seat";
constexpr std::uint32_t kSeatVersion = 1;  // nothing of the seat itself is used

// Both kinds of notification number their two events alike.
constexpr std::uint16_t kEventIdled = 0;
constexpr std::uint16_t kEventResumed = 1;

}  // namespace idle_protocols
