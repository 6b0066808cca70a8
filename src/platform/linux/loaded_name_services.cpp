// The C library is loaded at start: it loads the system's name services
// itself (builtin_name_services.hpp).
#include "builtin_name_services.hpp"

void KeepNameLookupsBuiltIn() {}
