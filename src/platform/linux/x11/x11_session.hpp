// The one connection to the X server, and what is learned about it once.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

struct Atoms {
  xcb_atom_t net_client_list_stacking;
  xcb_atom_t net_client_list;
  xcb_atom_t net_active_window;
  xcb_atom_t net_wm_name;
  xcb_atom_t utf8_string;
  xcb_atom_t compound_text;
  xcb_atom_t wm_state;
};

struct X11Session {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  Atoms atoms{};
};

// Connects to the display in DISPLAY; null when done, otherwise one line saying why not.
const char* OpenX11Session();
// The session opened then; its connection is null before that, or when the
// display could not be opened.
const X11Session& Session();

// xcb hands replies over to be freed by the caller.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Errors come back as values; this takes one and drops it.
void DropError(xcb_generic_error_t* error);
