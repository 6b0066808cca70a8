/*
 * Takes one xdg-shell toplevel from creation to its first drawn frame. The constructor commits
 * without a buffer, and the static callbacks find their Window through the listener's data pointer
 * and record progress in flags. The Wait methods block on those flags. The listeners hold the
 * object's address, so it must stay in place until its destructor runs.
 */
#include "window.hpp"

namespace wayland_windows {

namespace {

void OnToplevelClose(void*, xdg_toplevel*) {}  // the tests close windows themselves
void OnBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnCapabilities(void*, xdg_toplevel*, wl_array*) {}

}  // namespace

Window::Window(const std::optional<std::string>& title, bool shown) : shown_(shown) {
  // Static because libwayland keeps the pointer to a listener table, not a copy.
  static const xdg_surface_listener surface_listener = {OnSurfaceConfigure};
  static const xdg_toplevel_listener toplevel_listener = {OnToplevelConfigure, OnToplevelClose,
                                                          OnBounds, OnCapabilities};
  surface_ = wl_compositor_create_surface(compositor);
  xdg_surface_ = xdg_wm_base_get_xdg_surface(wm_base, surface_);
  xdg_surface_add_listener(xdg_surface_, &surface_listener, this);
  toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
  xdg_toplevel_add_listener(toplevel_, &toplevel_listener, this);
  if (title) xdg_toplevel_set_title(toplevel_, title->c_str());
  wl_surface_commit(surface_);  // without a buffer: asks for the first configure
}

Window::~Window() {
  // Non-null only while a frame callback is pending. The role objects then go in the order
  // xdg-shell demands: toplevel, xdg_surface, wl_surface.
  if (frame_ != nullptr) wl_callback_destroy(frame_);
  xdg_toplevel_destroy(toplevel_);
  xdg_surface_destroy(xdg_surface_);
  wl_surface_destroy(surface_);
}

void Window::WaitUntilMapped() {
  WaitFor([this] { return mapped_; }, "a configure");
  RoundTrip();  // the compositor has taken the buffer
}

void Window::WaitUntilDrawn() {
  WaitFor([this] { return drawn_; }, "a window to be drawn");
}

void Window::Retitle(const std::string& title) { xdg_toplevel_set_title(toplevel_, title.c_str()); }

void Window::Minimise() {
  xdg_toplevel_set_minimized(toplevel_);
  RoundTrip();
}

void Window::OnSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  static const wl_callback_listener frame_listener = {OnFrameDone};
  auto* self = static_cast<Window*>(data);
  if (!self->shown_) return;
  // The acknowledgement must precede the commit that answers this configure.
  xdg_surface_ack_configure(surface, serial);
  if (!self->mapped_) {
    wl_surface_attach(self->surface_, buffer, 0, 0);
    wl_surface_damage(self->surface_, 0, 0, kWidth, kHeight);
    // Requested before the commit below, which makes it take effect together with the buffer.
    self->frame_ = wl_surface_frame(self->surface_);
    wl_callback_add_listener(self->frame_, &frame_listener, self);
    self->mapped_ = true;
  }
  wl_surface_commit(self->surface_);
}

void Window::OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t, std::int32_t,
                                 wl_array* states) {
  bool activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  // The array's size is in bytes: 8 bytes hold two states. A list without the activated state
  // clears the flag.
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    activated = activated || state[i] == XDG_TOPLEVEL_STATE_ACTIVATED;
  }
  static_cast<Window*>(data)->activated_ = activated;
}

void Window::OnFrameDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* self = static_cast<Window*>(data);
  self->drawn_ = true;
  // Cleared so that the destructor does not destroy the callback a second time.
  self->frame_ = nullptr;
  wl_callback_destroy(callback);
}

}  // namespace wayland_windows
