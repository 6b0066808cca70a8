// KDE Plasma on Wayland, for a program that KWin grants its window-management
// protocol (a .desktop file naming the program, installed with it): the
// windows in a few round trips of the Wayland connection, with no script.
// Without the grant KWin does not offer the global, and the script over D-Bus
// (../kwin) answers instead. The protocol, from its definition, is in
// plasma_window_management_protocol.hpp.
#pragma once

#include <cstdint>

#include "desktop_source.hpp"
#include "wayland_display.hpp"

inline constexpr char kPlasmaWindowManagement[] = "org_kde_plasma_window_management";
// Older versions give no stacking order (KWin before Plasma 5.19): the script
// reads that KWin.
inline constexpr std::uint32_t kPlasmaWindowManagementMinVersion = 11;

// Called when the compositor offers kPlasmaWindowManagement from
// kPlasmaWindowManagementMinVersion on; takes the whole snapshot.
SourceOpening OpenKWinWaylandDesktop(WaylandDisplay& display);
