#include "desktop_api.hpp"

const char* ConnectToDesktop() { return nullptr; }
