// X11 desktops: the windows and the idle time asked of the X server.
#pragma once

#include "desktop_source.hpp"

// Connects to the display in DISPLAY.
SourceOpening OpenX11Desktop();
