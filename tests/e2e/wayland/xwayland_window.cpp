// One titled X11 window, for a Wayland compositor's Xwayland in the end-to-end tests.
//
//   xwayland-window TITLE
//
// Prints "ready" once the X server has taken the map request (the compositor
// shows the window a moment later), then runs until a line or end of input
// arrives on standard input. The window has a background
// pixel: Xwayland gives a window without one no content, and a compositor
// shows no window that has none.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "xwayland-window: %s\n", what);
  std::exit(2);
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  if (reply == nullptr) Fail("cannot intern an atom");
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void MapTitled(xcb_connection_t* connection, const char* title) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t background = screen->white_pixel;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                    &background);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_WM_NAME"),
                      Atom(connection, "UTF8_STRING"), 8, std::strlen(title), title);
  xcb_map_window(connection, window);
  // A round trip: the server has taken every request above.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: xwayland-window TITLE");
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) Fail("cannot open the display");
  MapTitled(connection, argv[1]);
  if (xcb_connection_has_error(connection)) Fail("lost the display");
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  static_cast<void>(std::fgets(line, sizeof line, stdin));
  xcb_disconnect(connection);
  return 0;
}
