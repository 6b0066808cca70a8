// KDE Plasma on Wayland, for a program that KWin grants its window-management
// protocol (a .desktop file naming the program, installed with it): the
// windows in a few round trips of the Wayland connection, with no script.
// Without the grant KWin does not offer the global, and the script over D-Bus
// (../kwin) answers instead. The protocol, from its definition, is in
// plasma_window_management_protocol.hpp.
#pragma once

#include "desktop_source.hpp"
#include "wayland_display.hpp"

inline constexpr char kPlasmaWindowManagement[] = "org_kde_plasma_window_management";

// Called when the compositor offers kPlasmaWindowManagement; takes the whole
// snapshot. Not this desktop when the global is too old to give the stacking
// order (KWin before Plasma 5.19): the script reads that KWin.
SourceOpening OpenKWinWaylandDesktop(WaylandDisplay& display);
