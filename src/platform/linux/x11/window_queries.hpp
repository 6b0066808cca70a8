// What the program asks about each window, as X11 requests sent ahead and
// answers collected later: sending every window's requests before reading the
// first reply makes a snapshot cost a few round trips however many windows
// there are.
#pragma once

#include <xcb/xcb.h>

#include "desktop_source.hpp"

#include <string>
#include <vector>

// How the desktop is organised, read in one round trip.
struct DesktopShape {
  std::vector<xcb_window_t> windows;  // the top-level windows, top-most first
  std::vector<xcb_window_t> sorted;   // the same, for lookups
  bool managed = false;               // listed by a window manager, which keeps WM_STATE
  bool publishes_active = false;      // the window manager names the active window
  bool too_many = false;              // more windows than a snapshot keeps: none listed
};

// The requests that tell the shape, sent early so that their answers travel
// with the idle time's.
struct ShapeRequests {
  xcb_get_property_cookie_t stacking;
  xcb_get_property_cookie_t active;
};

ShapeRequests SendShapeRequests();
// The client list and the root's children are asked for only where the
// window manager keeps no stacking list.
DesktopShape CollectDesktopShape(const ShapeRequests& requests);

// Which window is in front. Sent after a window's title request, so that its
// answer tells what was in front once that title had been read.
struct FrontRequest {
  xcb_get_property_cookie_t active;    // when the window manager publishes it
  xcb_get_input_focus_cookie_t focus;  // otherwise
};

struct WindowRequests {
  xcb_window_t window;
  xcb_get_property_cookie_t wm_state;             // managed desktops
  xcb_get_window_attributes_cookie_t attributes;  // unmanaged ones
  xcb_get_property_cookie_t net_wm_name;
  xcb_get_property_cookie_t wm_name;
  FrontRequest front;
};

struct WindowAnswers {
  xcb_window_t window = XCB_NONE;
  bool visible = false;
  std::string title;  // UTF-8, cut to what a row shows
  xcb_window_t front = XCB_NONE;
};

WindowRequests SendWindowRequests(xcb_window_t window, const DesktopShape& shape);
void CollectWindowAnswers(const WindowRequests& requests, const DesktopShape& shape,
                          WindowAnswers& answers);
