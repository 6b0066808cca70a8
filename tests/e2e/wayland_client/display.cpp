/*
 * Connects to the compositor and holds the proxies that the rest of the client shares, with the
 * waits that handle its events. Connect has to run first: its round trip lets OnGlobal fill in the
 * proxies, and MakeBuffer then needs the shm one. After that, events are handled only while a
 * caller is inside a function that dispatches them. A lost connection or an expired wait ends the
 * process through Fail, so callers get no error to check.
 */
#include "display.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wayland_windows {

wl_display* display;
wl_compositor* compositor;
wl_seat* seat;
xdg_wm_base* wm_base;
xdg_activation_v1* activation;
wl_buffer* buffer;

namespace {

constexpr int kWaitMs = 20000;

wl_shm* shm;

void OnPing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wm_base_listener = {OnPing};

template <typename Proxy>
Proxy* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
            std::uint32_t version) {
  return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface, version));
}

void OnGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  const std::string kind = interface;
  if (kind == wl_compositor_interface.name) {
    compositor = Bind<wl_compositor>(registry, name, wl_compositor_interface, 4);
  } else if (kind == wl_shm_interface.name) {
    shm = Bind<wl_shm>(registry, name, wl_shm_interface, 1);
  } else if (kind == wl_seat_interface.name && seat == nullptr) {
    // Taken from the first seat announced; a later one must not replace it.
    seat = Bind<wl_seat>(registry, name, wl_seat_interface, 5);
  } else if (kind == xdg_wm_base_interface.name) {
    wm_base = Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 2);
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, nullptr);
  } else if (kind == xdg_activation_v1_interface.name) {
    activation = Bind<xdg_activation_v1>(registry, name, xdg_activation_v1_interface, 1);
  }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {OnGlobal, OnGlobalRemove};

wl_buffer* MakeBuffer() {
  // 240 pixels of 4 bytes give a stride of 960, and 160 such rows a size of 153600 bytes.
  constexpr int kStride = kWidth * 4, kSize = kStride * kHeight;
  const int fd = memfd_create("wayland-windows", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kSize) != 0) Fail("cannot make a buffer");
  void* pixels = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) Fail("cannot map a buffer");
  std::memset(pixels, 0x80, kSize);  // opaque grey: a compositor shows no window without content
  munmap(pixels, kSize);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, kSize);
  wl_buffer* made =
      wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, kStride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicates the descriptor when it
  // queues the request, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return made;
}

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

void Connect() {
  display = wl_display_connect(nullptr);
  if (display == nullptr) Fail("cannot connect to the Wayland display");
  wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, nullptr);
  RoundTrip();
  if (compositor == nullptr || shm == nullptr || wm_base == nullptr) {
    Fail("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
  }
  buffer = MakeBuffer();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "wayland-windows: %s\n", what.c_str());
  std::exit(2);
}

void Answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void RoundTrip() {
  if (wl_display_roundtrip(display) < 0) Fail("lost the compositor");
}

// The prepare call refuses while events are still queued, so those are dispatched first. Once it
// succeeds, the read must be carried out or cancelled; a timeout or an interrupted poll therefore
// cancels it.
void Dispatch(int timeout_ms) {
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  // Requests left in the buffer would have the poll wait for replies to something never sent.
  wl_display_flush(display);
  pollfd fd{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) > 0) {
    if (wl_display_read_events(display) != 0) Fail("lost the compositor");
  } else {
    wl_display_cancel_read(display);
  }
  if (wl_display_dispatch_pending(display) < 0) Fail("lost the compositor");
}

void WaitFor(const std::function<bool()>& done, const std::string& what) {
  const long long deadline = NowMs() + kWaitMs;
  // A condition that already holds returns without reading. If an event comes after 3000 ms and
  // `done` is still false, the next Dispatch waits at most 17000.
  while (!done()) {
    const long long left = deadline - NowMs();
    if (left <= 0) Fail("gave up waiting for " + what);
    Dispatch(static_cast<int>(left));
  }
}

}  // namespace wayland_windows
