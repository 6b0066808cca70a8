// One xdg-shell toplevel, its title chosen byte for byte (or none at all).
#pragma once

#include <optional>
#include <string>

#include "display.hpp"

namespace wayland_windows {

class Window {
 public:
  // Asks for the first configure. A window to be shown answers it with the
  // buffer, which maps it; any other answers no configure, so it has a title
  // (if given one) but never any content.
  Window(const std::optional<std::string>& title, bool shown);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void WaitUntilMapped();  // the compositor has taken its first buffer
  void WaitUntilDrawn();   // the compositor has drawn it on its output
  void Retitle(const std::string& title);
  void Minimise();

  bool activated() const { return activated_; }
  wl_surface* surface() const { return surface_; }

 private:
  static void OnSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial);
  static void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t, std::int32_t,
                                  wl_array* states);
  static void OnFrameDone(void* data, wl_callback* callback, std::uint32_t);

  bool shown_;
  bool mapped_ = false;  // the buffer went with the first configure's answer
  bool drawn_ = false;
  bool activated_ = false;
  wl_surface* surface_;
  xdg_surface* xdg_surface_;
  xdg_toplevel* toplevel_;
  wl_callback* frame_ = nullptr;  // until the compositor drew the window
};

}  // namespace wayland_windows
