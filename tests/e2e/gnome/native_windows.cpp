// Native Wayland windows for the GNOME Shell end-to-end tests: byte-exact
// titles, windows that never get content, and raises the shell honours.
//
// Reads one command a line on standard input and answers each with one line:
//   open ID HEX [minimised|unshown]  a window titled with the hex-coded bytes
//                                    -> "opened ID" once the shell drew it
//                                       (unshown: once the shell knows its title)
//   close ID                         -> "closed ID"
//   raise ID                         -> "armed ID" once this client has the keyboard
//                                    focus; then activates ID with the serial of
//                                    the next key press (the shell honours no other
//                                    raise) -> "raised ID" once ID has the focus
//   churn                            opens and closes windows until the next
//                                    line arrives -> "churned N"
//   stop                             that next line; does nothing itself
// "ready" comes first; a command that cannot be done ends the run with status 2.
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kWidth = 240, kHeight = 160;
constexpr int kWaitMs = 20000;

wl_display* display;
wl_compositor* compositor;
wl_shm* shm;
wl_seat* seat;
wl_keyboard* keyboard;
xdg_wm_base* wm_base;
xdg_activation_v1* activation;
wl_buffer* buffer;  // one buffer shows in every window

wl_surface* keyboard_focus;
std::uint32_t last_press_serial;
bool press_unused;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "native-windows: %s\n", what.c_str());
  std::exit(2);
}

void Answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Reads and handles what the shell sent, waiting at most `timeout_ms` for it.
void Dispatch(int timeout_ms) {
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  wl_display_flush(display);
  pollfd fd{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) > 0) {
    if (wl_display_read_events(display) != 0) Fail("lost the display");
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) Fail("lost the display");
}

void WaitFor(const std::function<bool()>& done, const std::string& what) {
  const long long deadline = NowMs() + kWaitMs;
  while (!done()) {
    const long long left = deadline - NowMs();
    if (left <= 0) Fail("gave up waiting for " + what);
    Dispatch(static_cast<int>(left));
  }
}

void Roundtrip() {
  if (wl_display_roundtrip(display) < 0) Fail("lost the display");
}

struct Window {
  wl_surface* surface = nullptr;
  xdg_surface* xdg = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_callback* frame = nullptr;   // until the shell drew the window
  bool answer_configures = true;  // false: the window never gets content
  bool drawn = false;
  bool activated = false;
  ~Window() {
    if (frame != nullptr) wl_callback_destroy(frame);
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(xdg);
    wl_surface_destroy(surface);
  }
};

std::map<std::string, std::unique_ptr<Window>> windows;

void OnFrameDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* window = static_cast<Window*>(data);
  window->drawn = true;
  window->frame = nullptr;
  wl_callback_destroy(callback);
}
const wl_callback_listener frame_listener = {OnFrameDone};

void OnSurfaceConfigure(void* data, xdg_surface* xdg, std::uint32_t serial) {
  auto* window = static_cast<Window*>(data);
  if (!window->answer_configures) return;
  xdg_surface_ack_configure(xdg, serial);
  if (!window->drawn && window->frame == nullptr) {
    wl_surface_attach(window->surface, buffer, 0, 0);
    wl_surface_damage(window->surface, 0, 0, kWidth, kHeight);
    window->frame = wl_surface_frame(window->surface);
    wl_callback_add_listener(window->frame, &frame_listener, window);
  }
  wl_surface_commit(window->surface);
}
const xdg_surface_listener surface_listener = {OnSurfaceConfigure};

void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t, std::int32_t, wl_array* states) {
  bool activated = false;
  for (auto* state = static_cast<std::uint32_t*>(states->data);
       reinterpret_cast<char*>(state) < static_cast<char*>(states->data) + states->size; ++state) {
    activated = activated || *state == XDG_TOPLEVEL_STATE_ACTIVATED;
  }
  static_cast<Window*>(data)->activated = activated;
}
void OnToplevelClose(void*, xdg_toplevel*) {}  // the tests close windows themselves
void OnBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnCapabilitiesOffered(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevel_listener = {OnToplevelConfigure, OnToplevelClose, OnBounds,
                                                 OnCapabilitiesOffered};

void OnKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }
void OnEnter(void*, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
  keyboard_focus = surface;
}
void OnLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { keyboard_focus = nullptr; }
void OnKey(void*, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t,
           std::uint32_t state) {
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
  last_press_serial = serial;
  press_unused = true;
}
void OnModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {}
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboard_listener = {OnKeymap, OnEnter,     OnLeave,
                                                OnKey,    OnModifiers, OnRepeatInfo};

// Headless, the seat gets a keyboard only when input is injected.
void OnCapabilities(void*, wl_seat*, std::uint32_t capabilities) {
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard == nullptr) {
    keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, nullptr);
  } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard != nullptr) {
    wl_keyboard_release(keyboard);
    keyboard = nullptr;
    keyboard_focus = nullptr;
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener = {OnCapabilities, OnSeatName};

void OnPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wm_base_listener = {OnPing};

void OnGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  const std::string kind = interface;
  if (kind == wl_compositor_interface.name) {
    compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (kind == wl_shm_interface.name) {
    shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == wl_seat_interface.name && seat == nullptr) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
    wl_seat_add_listener(seat, &seat_listener, nullptr);
  } else if (kind == xdg_wm_base_interface.name) {
    wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 2));
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, nullptr);
  } else if (kind == xdg_activation_v1_interface.name) {
    activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {OnGlobal, OnGlobalRemove};

wl_buffer* MakeBuffer() {
  const int stride = kWidth * 4, size = stride * kHeight;
  const int fd = memfd_create("native-windows", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) Fail("cannot make a buffer");
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) Fail("cannot map a buffer");
  std::memset(pixels, 0x80, size);  // opaque grey
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* made =
      wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return made;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Makes the window a toplevel with a title and asks for its first configure;
// the listeners draw it when that comes, unless it is never to be shown.
void Show(Window& window, const std::string& title, bool drawn) {
  window.answer_configures = drawn;
  window.surface = wl_compositor_create_surface(compositor);
  window.xdg = xdg_wm_base_get_xdg_surface(wm_base, window.surface);
  xdg_surface_add_listener(window.xdg, &surface_listener, &window);
  window.toplevel = xdg_surface_get_toplevel(window.xdg);
  xdg_toplevel_add_listener(window.toplevel, &toplevel_listener, &window);
  xdg_toplevel_set_title(window.toplevel, title.c_str());
  wl_surface_commit(window.surface);
}

void OpenCommand(const std::string& id, const std::string& hex, const std::string& how) {
  auto& slot = windows[id];
  slot = std::make_unique<Window>();
  Window& window = *slot;
  Show(window, FromHex(hex), how != "unshown");
  if (how == "unshown") {
    Roundtrip();
  } else {
    WaitFor([&] { return window.drawn; }, "window " + id + " to be drawn");
  }
  if (how == "minimised") {
    xdg_toplevel_set_minimized(window.toplevel);
    Roundtrip();
  }
  Answer("opened " + id);
}

void CloseCommand(const std::string& id) {
  if (windows.erase(id) == 0) Fail("no window " + id);
  Roundtrip();
  Answer("closed " + id);
}

struct TokenWait {
  std::string token;
  bool done = false;
};
void OnTokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  auto* wait = static_cast<TokenWait*>(data);
  wait->token = token;
  wait->done = true;
}
const xdg_activation_token_v1_listener token_listener = {OnTokenDone};

void RaiseCommand(const std::string& id) {
  auto found = windows.find(id);
  if (found == windows.end() || activation == nullptr) Fail("cannot raise " + id);
  Window& window = *found->second;
  WaitFor([] { return keyboard_focus != nullptr; }, "the keyboard focus");
  press_unused = false;
  Answer("armed " + id);
  WaitFor([] { return press_unused && keyboard_focus != nullptr; }, "a key press");
  TokenWait wait;
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, &wait);
  xdg_activation_token_v1_set_serial(token, last_press_serial, seat);
  xdg_activation_token_v1_set_surface(token, keyboard_focus);
  xdg_activation_token_v1_commit(token);
  WaitFor([&] { return wait.done; }, "an activation token");
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_activate(activation, wait.token.c_str(), window.surface);
  WaitFor([&] { return window.activated; }, "window " + id + " to get the focus");
  Answer("raised " + id);
}

bool InputWaiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

// New windows appear and old ones go, with one round trip per step so that the
// shell has them at every stage: titled but not yet drawn, drawn, gone.
void ChurnCommand() {
  std::deque<std::unique_ptr<Window>> alive;
  unsigned made = 0;
  while (!InputWaiting()) {
    const std::string title = "churn " + std::to_string(made++);
    alive.push_back(std::make_unique<Window>());
    Show(*alive.back(), title, true);
    Roundtrip();
    if (alive.size() > 12) alive.pop_front();
    if (made % 3 == 0) alive.pop_back();  // some go before they are drawn
    Roundtrip();
  }
  alive.clear();
  Roundtrip();
  Answer("churned " + std::to_string(made));
}

void Run(const std::string& line) {
  std::istringstream words(line);
  std::string command, id, hex, how;
  words >> command >> id >> hex >> how;
  if (command == "open") {
    OpenCommand(id, hex, how);
  } else if (command == "close") {
    CloseCommand(id);
  } else if (command == "raise") {
    RaiseCommand(id);
  } else if (command == "churn") {
    ChurnCommand();
  } else if (command != "stop") {
    Fail("unknown command: " + line);
  }
}

// Commands as they come, while the shell's own requests (pings above all: an
// unanswered one brings up a "not responding" dialog) are answered meanwhile.
void ServeCommands() {
  std::string pending;
  for (;;) {
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "quit") return;
      Run(line);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) Fail("poll failed");
    if (fds[0].revents) {
      char chunk[4096];
      const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(got));
    }
    if (fds[1].revents) Dispatch(0);
  }
}

}  // namespace

int main() {
  display = wl_display_connect(nullptr);
  if (display == nullptr) Fail("cannot connect to the Wayland display");
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, nullptr);
  Roundtrip();
  if (compositor == nullptr || shm == nullptr || wm_base == nullptr || seat == nullptr) {
    Fail("the compositor lacks a basic global");
  }
  buffer = MakeBuffer();
  Roundtrip();
  Answer("ready");
  ServeCommands();
  windows.clear();
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
