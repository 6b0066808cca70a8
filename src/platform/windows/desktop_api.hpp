// The desktop API on Windows is Windows itself.
#pragma once

#include <windows.h>

#include "desktop_session.hpp"
