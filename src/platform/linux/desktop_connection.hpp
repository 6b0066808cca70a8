// The desktop chosen at start (connect_to_desktop.cpp) for the Windows calls to ask.
#pragma once

#include "desktop_source.hpp"

// Null before ConnectToDesktop, or when it found no desktop to ask.
DesktopSource* ConnectedDesktop();
