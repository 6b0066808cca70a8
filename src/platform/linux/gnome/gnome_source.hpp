// GNOME Shell on Wayland: the windows from windows-list's shell extension, the
// idle time from Mutter's idle monitor, both over D-Bus.
#pragma once

#include "desktop_source.hpp"
#include "session_bus.hpp"

// Called when org.gnome.Shell is on the session bus; takes the whole snapshot.
// Without the extension the opening fails with what the user has to do.
SourceOpening OpenGnomeDesktop(SessionBus& bus);
