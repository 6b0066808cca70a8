// COSMIC (cosmic-comp): the windows from ext_foreign_toplevel_list_v1, each
// with COSMIC's own state of it from zcosmic_toplevel_info_v1 (version 2 or
// later), which says which one is activated. The protocols' descriptions, as
// the program uses them, are in ext_foreign_toplevel_list_protocol.hpp and
// cosmic_toplevel_info_protocol.hpp.
#pragma once

#include <cstdint>

#include "desktop_source.hpp"
#include "wayland_display.hpp"

inline constexpr char kExtToplevelList[] = "ext_foreign_toplevel_list_v1";
inline constexpr char kCosmicToplevelInfo[] = "zcosmic_toplevel_info_v1";
// Version 1 of COSMIC's protocol lists windows of its own, and is not read.
constexpr std::uint32_t kCosmicToplevelInfoMinVersion = 2;

// Called when the compositor offers both globals, COSMIC's at
// kCosmicToplevelInfoMinVersion or later; takes the whole snapshot.
SourceOpening OpenCosmicDesktop(WaylandDisplay& display);

// The list alone, whose rows never have the front mark. The program does not
// report it (a report that never marks a window would mislead); the tests read
// real compositors' lists with it.
SourceOpening OpenExtToplevelList(WaylandDisplay& display);
