// KDE Plasma on Wayland: KWin lists its windows to a short script that the
// program loads over D-Bus, runs, and unloads.
#pragma once

#include "desktop_source.hpp"
#include "session_bus.hpp"

// Called when org.kde.KWin is on the session bus; takes the whole snapshot.
SourceOpening OpenKWinDesktop(SessionBus& bus);
