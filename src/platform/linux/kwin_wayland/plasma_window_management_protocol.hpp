// KDE Plasma's window-management protocol (plasma-wayland-protocols,
// plasma-window-management.xml), as far as the program speaks it: written from
// the protocol's definition, with requests and events numbered in their order
// there. KWin offers it only to clients that a .desktop file grants it
// (X-KDE-Wayland-Interfaces); Plasma's task manager reads the windows from it.
//
// org_kde_plasma_window_management: the compositor's windows.
//   requests  0 show_desktop        (uint state)
//             1 get_window          (new_id org_kde_plasma_window, uint internal_id)
//             2 get_window_by_uuid  (new_id org_kde_plasma_window, string uuid)      [v12]
//             3 get_stacking_order  (new_id org_kde_plasma_stacking_order)           [v17]
//   events    0 show_desktop_changed       (uint state)
//             1 window                     (uint internal_id)
//             2 stacking_order_changed     (array of uint32 internal ids) [v11, not from v17]
//             3 stacking_order_uuid_changed (string: uuids joined by ';') [v12, not from v17]
//             4 window_with_uuid           (uint internal_id, string uuid)        [v13]
//             5 stacking_order_changed_2   ()                                     [v17]
//   Both stacking orders list the windows bottom-most first, and are sent when
//   the manager is bound (before v17) or asked for (from v17).
//
// org_kde_plasma_stacking_order [v17]: one answer to get_stacking_order.
//   events    0 window (string uuid)   one per window, bottom-most first
//             1 done   ()              the list is whole; the object is gone
//
// org_kde_plasma_window: one window, created by the client. The compositor
// sends what it knows of the window at once, then `initial_state` [v4]; a
// window that no longer exists (or never did) is sent `unmapped` as well.
//   requests  7 destroy [v4] (others change the window; none is used here)
//   events    0 title_changed (string)   UTF-8 by the protocol's word, unchecked
//             2 state_changed (uint)     the state bits below
//             5 unmapped      ()         the window is gone
//             6 initial_state ()         [v4]
//             (1, 3, 4, 7-17: application id, desktops, icon, geometry, ...)
//   state bits: 0x1 active, 0x2 minimized, 0x4 maximized, 0x8 fullscreen,
//             0x10 keep_above, 0x20 keep_below, 0x40 on_all_desktops,
//             0x80 demands_attention, 0x100 closeable, 0x200 minimizable,
//             0x400 maximizable, 0x800 fullscreenable, 0x1000 skiptaskbar [v2],
//             0x2000-0x20000 shade/move/resize/desktop capabilities [v3],
//             0x40000 skipswitcher [v9]
#pragma once

#include <cstdint>

namespace plasma_window_management {

// From v11 the stacking order comes by internal id; from v17 only by uuid,
// from an object of its own.
constexpr std::uint32_t kFirstVersionWithStackingOrder = 11;
constexpr std::uint32_t kFirstVersionWithStackingOrderObject = 17;

constexpr std::uint16_t kManagerGetWindow = 1;
constexpr std::uint16_t kManagerGetWindowByUuid = 2;
constexpr std::uint16_t kManagerGetStackingOrder = 3;
constexpr std::uint16_t kManagerStackingOrderChanged = 2;
constexpr std::uint16_t kManagerStackingOrderChanged2 = 5;

constexpr std::uint16_t kStackingOrderWindow = 0;
constexpr std::uint16_t kStackingOrderDone = 1;

constexpr std::uint16_t kWindowDestroy = 7;

constexpr std::uint16_t kWindowTitleChanged = 0;
constexpr std::uint16_t kWindowStateChanged = 2;
constexpr std::uint16_t kWindowUnmapped = 5;
constexpr std::uint16_t kWindowInitialState = 6;

constexpr std::uint32_t kStateActive = 0x1;
constexpr std::uint32_t kStateMinimized = 0x2;
constexpr std::uint32_t kStateCloseable = 0x100;
constexpr std::uint32_t kStateFullscreenable = 0x800;
constexpr std::uint32_t kStateSkipSwitcher = 0x40000;

}  // namespace plasma_window_management
