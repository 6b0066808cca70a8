// Puts native Wayland toplevels (xdg-shell, wl_shm buffers) on a compositor
// for the end-to-end tests and benchmarks, with title bytes chosen exactly.
//
//   toplevel-maker [TITLE | --untitled | --never-mapped TITLE]...
//       one toplevel per argument, mapped one after the other in that order;
//       --untitled is mapped without a title, --never-mapped gets a title but
//       never a buffer, so the compositor never shows it
//   toplevel-maker --many N      N toplevels titled "window 0" ... "window N-1"
//   toplevel-maker --churn       creates, retitles and destroys toplevels without pause
//
// Prints "ready" once the compositor has mapped them all (for --churn: once
// the first ones exist), then runs until a line or end of input arrives on
// standard input.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kSide = 32;  // pixels of every buffer; the compositor may show it larger

wl_display* display;
wl_compositor* compositor;
wl_shm* shm;
xdg_wm_base* wm_base;
wl_buffer* buffer;  // one for all surfaces: nothing ever draws into it again

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "toplevel-maker: %s\n", what);
  std::exit(2);
}

void RoundTrip() {
  if (wl_display_roundtrip(display) < 0) Fail("lost the compositor");
}

void Ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener{Ping};

void Global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(wm_base, &kWmBaseListener, nullptr);
  }
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{Global, GlobalRemove};

wl_buffer* MakeBuffer() {
  constexpr int kStride = kSide * 4, kSize = kStride * kSide;
  const int fd = memfd_create("toplevel-maker", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kSize) != 0) Fail("cannot make a buffer");
  void* pixels = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) Fail("cannot map a buffer");
  std::memset(pixels, 0x80, kSize);  // grey: visible, so the compositor has something to show
  munmap(pixels, kSize);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, kSize);
  wl_buffer* made =
      wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kStride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return made;
}

void Connect() {
  display = wl_display_connect(nullptr);
  if (display == nullptr) Fail("cannot connect to the Wayland display");
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, nullptr);
  RoundTrip();
  if (compositor == nullptr || shm == nullptr || wm_base == nullptr) {
    Fail("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
  }
  buffer = MakeBuffer();
}

// One toplevel. It is mapped by the first buffer committed after the
// compositor's first configure, so that is where the buffer goes.
class Toplevel {
 public:
  Toplevel(const std::optional<std::string>& title, bool mapped) : mapped_(mapped) {
    surface_ = wl_compositor_create_surface(compositor);
    xdg_surface_ = xdg_wm_base_get_xdg_surface(wm_base, surface_);
    xdg_surface_add_listener(xdg_surface_, &kListener, this);
    toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
    if (title) xdg_toplevel_set_title(toplevel_, title->c_str());
    wl_surface_commit(surface_);  // without a buffer: asks for the first configure
  }
  ~Toplevel() {
    xdg_toplevel_destroy(toplevel_);
    xdg_surface_destroy(xdg_surface_);
    wl_surface_destroy(surface_);
  }
  Toplevel(const Toplevel&) = delete;
  Toplevel& operator=(const Toplevel&) = delete;

  void Retitle(const std::string& title) { xdg_toplevel_set_title(toplevel_, title.c_str()); }
  bool configured() const { return configured_; }

 private:
  static void Configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* self = static_cast<Toplevel*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (self->mapped_ && !self->configured_) {
      wl_surface_attach(self->surface_, buffer, 0, 0);
      wl_surface_damage(self->surface_, 0, 0, kSide, kSide);
    }
    wl_surface_commit(self->surface_);
    self->configured_ = true;
  }
  static constexpr xdg_surface_listener kListener{Configure};

  bool mapped_;
  bool configured_ = false;
  wl_surface* surface_;
  xdg_surface* xdg_surface_;
  xdg_toplevel* toplevel_;
};

// Made and mapped before the next one is begun: the compositor sees them in argument order.
std::unique_ptr<Toplevel> Make(const std::optional<std::string>& title, bool mapped) {
  auto toplevel = std::make_unique<Toplevel>(title, mapped);
  while (!toplevel->configured()) {
    if (wl_display_dispatch(display) < 0) Fail("lost the compositor");
  }
  RoundTrip();  // the compositor has taken the buffer: the toplevel is mapped
  return toplevel;
}

std::vector<std::unique_ptr<Toplevel>> MakeFromArguments(int argc, char** argv) {
  std::vector<std::unique_ptr<Toplevel>> made;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--untitled") {
      made.push_back(Make(std::nullopt, true));
    } else if (argument == "--never-mapped" && i + 1 < argc) {
      made.push_back(Make(std::string(argv[++i]), false));
    } else if (argument == "--many" && i + 1 < argc) {
      const int count = std::atoi(argv[++i]);
      for (int n = 0; n < count; ++n) made.push_back(Make("window " + std::to_string(n), true));
    } else {
      made.push_back(Make(argument, true));
    }
  }
  return made;
}

bool InputWaiting(int timeout_ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, timeout_ms) > 0;
}

void Churn() {
  std::deque<std::unique_ptr<Toplevel>> alive;
  for (unsigned n = 0; !InputWaiting(0); ++n) {
    alive.push_back(Make("churn " + std::to_string(n), true));
    if (n == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
    if (alive.size() > 20) alive.pop_front();
    if (n % 3 == 0) alive[n % alive.size()]->Retitle("churn " + std::to_string(n) + " renamed");
    if (n % 2 == 0) alive.pop_back();  // some go right after being mapped, while listed
    wl_display_flush(display);
  }
}

// Answers the compositor (pings) until standard input has a line or ends.
void WaitForInput() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
  for (;;) {
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) Fail("poll failed");
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0 && wl_display_dispatch(display) < 0) return;  // compositor gone
  }
}

}  // namespace

int main(int argc, char** argv) {
  Connect();
  if (argc == 2 && std::strcmp(argv[1], "--churn") == 0) {
    Churn();
    return 0;
  }
  const auto toplevels = MakeFromArguments(argc, argv);
  std::printf("ready\n");
  std::fflush(stdout);
  WaitForInput();
  return 0;
}
