// wlroots compositors (sway, Hyprland, river, labwc, ...): the windows from the
// foreign-toplevel protocol. Its description, from the protocol's
// documentation, is in foreign_toplevel_protocol.hpp.
#pragma once

#include "desktop_source.hpp"
#include "wayland_display.hpp"

inline constexpr char kForeignToplevelManager[] = "zwlr_foreign_toplevel_manager_v1";

// Called when the compositor offers kForeignToplevelManager; takes the whole snapshot.
SourceOpening OpenWlrootsDesktop(WaylandDisplay& display);
