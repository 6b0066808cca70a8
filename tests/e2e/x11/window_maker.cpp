// Puts known windows on an X11 desktop for the end-to-end tests and benchmarks.
//
//   window-maker desktop        the windows of the report tests, "Front" in front
//   window-maker many N         N titled windows
//   window-maker churn          creates and destroys windows without pause
//   window-maker paced-churn    the same ("X11 churn N"), each window mapped
//                               before the next one comes: a window manager as
//                               slow as KWin falls ever further behind the unpaced
//                               churn and stops answering anyone else
//   window-maker titled TITLE   one window titled TITLE, for a Wayland compositor's
//                               Xwayland: ready once the X server has it, a moment
//                               before the compositor shows it. Made only once the
//                               compositor's window manager is there: a compositor
//                               that starts Xwayland when the first X client comes
//                               never learns of a window made before its manager
//
// Prints "ready" once the windows exist as asked (and, under a window manager,
// once it lists them all), then runs until a line or end of input arrives on
// standard input. Works with and without a window manager.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_connection_t* connection;
xcb_window_t root;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "window-maker: %s\n", what);
  std::exit(2);
}

xcb_atom_t Atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  if (reply == nullptr) Fail("cannot intern an atom");
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

std::vector<std::uint32_t> Property32(xcb_window_t window, xcb_atom_t property) {
  auto* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
      nullptr);
  std::vector<std::uint32_t> values;
  if (reply != nullptr && reply->format == 32) {
    auto* first = static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    values.assign(first, first + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

void SetText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8, text.size(),
                      text.data());
}

// With a background pixel: Xwayland gives a window without one no content,
// and a compositor shows no window that has none.
xcb_window_t MakeWindow() {
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t background =
      xcb_setup_roots_iterator(xcb_get_setup(connection)).data->white_pixel;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                    &background);
  return window;
}

// Polls until `done` holds; a test that waits on a window manager must not guess.
template <typename Condition>
void WaitFor(Condition done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) Fail(what);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool HasWindowManager() { return !Property32(root, Atom("_NET_SUPPORTING_WM_CHECK")).empty(); }

bool Contains(const std::vector<std::uint32_t>& list, xcb_window_t window) {
  return std::find(list.begin(), list.end(), window) != list.end();
}

// Maps the windows; under a window manager, waits until it manages them all.
// A window manager that has only just started can miss a map request that
// came while it was still starting up, so unmanaged windows are asked for again.
void Map(const std::vector<xcb_window_t>& windows, bool managed) {
  for (const xcb_window_t window : windows) xcb_map_window(connection, window);
  xcb_flush(connection);
  if (!managed) return;
  const xcb_atom_t stacking = Atom("_NET_CLIENT_LIST_STACKING");
  int polls = 0;
  WaitFor(
      [&] {
        std::vector<std::uint32_t> listed = Property32(root, stacking);
        std::sort(listed.begin(), listed.end());
        const bool ask_again = ++polls % 100 == 0;
        bool all = true;
        for (const xcb_window_t window : windows) {
          if (std::binary_search(listed.begin(), listed.end(), window)) continue;
          all = false;
          if (ask_again) xcb_map_window(connection, window);
        }
        xcb_flush(connection);
        return all;
      },
      "window manager did not manage every window");
}

void Map(xcb_window_t window, bool managed) { Map(std::vector<xcb_window_t>{window}, managed); }

void SendToRoot(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

void Minimise(xcb_window_t window) {
  constexpr std::uint32_t kIconic = 3;
  const xcb_atom_t wm_state = Atom("WM_STATE");
  SendToRoot(window, Atom("WM_CHANGE_STATE"), kIconic);
  WaitFor(
      [&] {
        const auto state = Property32(window, wm_state);
        return !state.empty() && state[0] == kIconic;
      },
      "window not minimised");
}

void PutInFront(xcb_window_t window, bool managed) {
  if (managed) {
    const xcb_atom_t active = Atom("_NET_ACTIVE_WINDOW");
    SendToRoot(window, active, 2 /* from a pager: always honoured */, XCB_CURRENT_TIME);
    WaitFor([&] { return Contains(Property32(root, active), window); }, "window not active");
    return;
  }
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_flush(connection);
}

void MakeDesktop() {
  const bool managed = HasWindowManager();
  const xcb_atom_t net_wm_name = Atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = Atom("UTF8_STRING");
  const xcb_atom_t compound = Atom("COMPOUND_TEXT");

  const xcb_window_t notes = MakeWindow();
  SetText(notes, net_wm_name, utf8, "Notes \xE2\x80\x94 draft");
  SetText(notes, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Notes - draft");
  Map(notes, managed);

  const xcb_window_t unmapped = MakeWindow();  // never mapped: never listed
  SetText(unmapped, net_wm_name, utf8, "Never shown");

  Map(MakeWindow(), managed);  // no title at all

  const xcb_window_t minimised = MakeWindow();
  SetText(minimised, net_wm_name, utf8, "Minimised");
  Map(minimised, managed);
  if (managed) Minimise(minimised);

  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";  // 300 bytes of three-byte characters
  const xcb_window_t long_title = MakeWindow();
  SetText(long_title, net_wm_name, utf8, euros);
  Map(long_title, managed);

  const xcb_window_t latin1 = MakeWindow();  // only WM_NAME, as old clients set it
  SetText(latin1, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Caf\xE9 Z\xFCrich");
  Map(latin1, managed);

  const xcb_window_t compound_text = MakeWindow();
  SetText(compound_text, XCB_ATOM_WM_NAME, compound, "Plain\x1B-A\xE9 text");
  Map(compound_text, managed);

  const xcb_window_t breaks = MakeWindow();
  SetText(breaks, net_wm_name, utf8, "a;b\nc");
  Map(breaks, managed);

  const xcb_window_t front = MakeWindow();
  SetText(front, net_wm_name, utf8, "Front");
  Map(front, managed);
  PutInFront(front, managed);
}

// Asks for the window's own position, as applications that restore their
// layout do; spares the window manager a placement search per window, which
// with hundreds of windows would take it minutes.
void KeepPosition(xcb_window_t window) {
  constexpr std::uint32_t kUserPosition = 1, kUserSize = 2;
  std::uint32_t hints[18] = {kUserPosition | kUserSize, 10, 10, 200, 100};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void MakeMany(int count) {
  std::vector<xcb_window_t> windows;
  for (int i = 0; i < count; ++i) {
    const xcb_window_t window = MakeWindow();
    KeepPosition(window);
    SetText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "window " + std::to_string(i));
    windows.push_back(window);
  }
  Map(windows, HasWindowManager());
}

// The first X client starts a lazy Xwayland, which takes clients a moment
// before the compositor's window manager has asked to hear of new windows.
void WaitForWindowManager() {
  for (int polls = 0; !HasWindowManager(); ++polls) {
    if (polls == 1200) Fail("no window manager came within 60 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void MakeTitled(const std::string& title) {
  WaitForWindowManager();
  const xcb_window_t window = MakeWindow();
  SetText(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), title);
  xcb_map_window(connection, window);
}

bool InputWaiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

// Waits for the MapNotify of a window that selected structure events: under a
// window manager it comes once the manager has taken the window on.
void WaitMapped(xcb_window_t window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd x{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window;
      std::free(event);
      if (mapped) return;
    }
    if (xcb_connection_has_error(connection)) Fail("lost the display");
    if (std::chrono::steady_clock::now() > deadline) Fail("window never mapped");
    poll(&x, 1, 100);
  }
}

void Churn(bool paced) {
  std::printf("ready\n");
  std::fflush(stdout);
  std::deque<xcb_window_t> alive;
  const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  for (unsigned n = 0; !InputWaiting(); ++n) {
    const xcb_window_t window = MakeWindow();
    // Paced, beside a Wayland client's churn: titles of their own, as a compositor
    // marks a title it already shows.
    SetText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
            (paced ? "X11 churn " : "churn ") + std::to_string(n));
    if (paced) xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &structure);
    xcb_map_window(connection, window);
    if (paced) {
      xcb_flush(connection);
      WaitMapped(window);
    }
    alive.push_back(window);
    if (alive.size() > 20) {
      xcb_destroy_window(connection, alive.front());
      alive.pop_front();
    }
    if (n % 2 == 0) {  // some die right after being mapped, while listed
      xcb_destroy_window(connection, window);
      alive.pop_back();
    }
    // A round trip now and then keeps the server's queue from growing without bound.
    if (n % 16 == 0)
      std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_flush(connection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) Fail("cannot open the display");
  root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

  if (scenario == "churn" || scenario == "paced-churn") {
    Churn(scenario == "paced-churn");
    return 0;
  }
  if (scenario == "desktop") {
    MakeDesktop();
  } else if (scenario == "many" && argc > 2) {
    MakeMany(std::atoi(argv[2]));
  } else if (scenario == "titled" && argc > 2) {
    MakeTitled(argv[2]);
  } else {
    Fail("usage: window-maker desktop | many N | churn | paced-churn | titled TITLE");
  }
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 0;
  return 0;
}
