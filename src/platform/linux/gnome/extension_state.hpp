// Why windows-list's GNOME Shell extension does not serve the window list, in
// one line for the user, as GNOME Shell and the disk tell it. Asked only after
// the window list call failed, so a snapshot that works costs no more.
#pragma once

#include <string>

#include "deadline.hpp"
#include "session_bus.hpp"

// What is wrong with the extension and what mends it; GNOME Shell is asked
// within `deadline`.
std::string ExtensionProblem(SessionBus& bus, const Deadline& deadline);
