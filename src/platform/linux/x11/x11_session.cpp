#include "x11_session.hpp"

#include <xcb/screensaver.h>

#include "display_names.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

X11Session session;

xcb_window_t RootOfScreen(xcb_connection_t* connection, int screen_number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

// All atoms in one round trip: every request goes out before the first reply is read.
Atoms InternAtoms(xcb_connection_t* connection) {
  const char* const names[] = {"_NET_CLIENT_LIST_STACKING",
                               "_NET_CLIENT_LIST",
                               "_NET_ACTIVE_WINDOW",
                               "_NET_WM_NAME",
                               "UTF8_STRING",
                               "COMPOUND_TEXT",
                               "WM_STATE"};
  constexpr int kCount = sizeof names / sizeof names[0];
  xcb_intern_atom_cookie_t cookies[kCount];
  for (int i = 0; i < kCount; ++i) {
    // Only atoms that exist: a property can only be set under an atom that does.
    cookies[i] =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(strlen(names[i])), names[i]);
  }
  xcb_atom_t atoms[kCount];
  for (int i = 0; i < kCount; ++i) {
    xcb_generic_error_t* error = nullptr;
    auto reply = Own(xcb_intern_atom_reply(connection, cookies[i], &error));
    DropError(error);
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
}

const char* CannotOpen() {
  static char message[512];
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::snprintf(message, sizeof message, "cannot open display: DISPLAY is not set");
  } else {
    std::snprintf(message, sizeof message, "cannot open display \"%s\"", display);
  }
  return message;
}

// The first of the names for DISPLAY that xcb connects to; null when none does.
xcb_connection_t* Connect(int* screen_number) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return nullptr;
  for (const std::string& name : DisplayNamesToTry(display)) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), screen_number);
    if (!xcb_connection_has_error(connection)) return connection;
    xcb_disconnect(connection);
  }
  return nullptr;
}

}  // namespace

const X11Session& Session() { return session; }

void DropError(xcb_generic_error_t* error) { std::free(error); }

const char* OpenX11Session() {
  int screen_number = 0;
  xcb_connection_t* connection = Connect(&screen_number);
  if (connection == nullptr) return CannotOpen();
  const xcb_window_t root = RootOfScreen(connection, screen_number);
  if (root == XCB_NONE) {
    xcb_disconnect(connection);
    return CannotOpen();
  }
  // Asked now so that its answer travels with the atoms' replies.
  xcb_prefetch_extension_data(connection, &xcb_screensaver_id);
  session = {connection, root, InternAtoms(connection)};
  return nullptr;
}
