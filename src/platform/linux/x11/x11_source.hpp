// X11 desktops: the windows and the idle time asked of the X server.
#pragma once

#include "deadline.hpp"
#include "desktop_source.hpp"

// Connects to the display in DISPLAY and takes the whole snapshot by `deadline`.
SourceOpening OpenX11Desktop(const Deadline& deadline);
