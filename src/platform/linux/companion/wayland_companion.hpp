// A Wayland compositor as windows-list-idled follows it over the one
// connection it keeps: an idle notification on every seat, and KWin's window
// list where KWin grants it to the companion (plasma_window_tracker.hpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "companion_desktop.hpp"
#include "idle_watch.hpp"
#include "plasma_window_tracker.hpp"
#include "wayland_display.hpp"

class WaylandCompanion final : public CompanionDesktop, private EventHandler {
 public:
  // Connected to the display `name`, every notification in place. Null with
  // one line in `problem` when the display cannot be reached or does not
  // answer (`silent`: it is there but said nothing in time); null with
  // `problem` empty when it offers no idle protocol.
  static std::unique_ptr<WaylandCompanion> Open(const std::string& name, std::string& problem,
                                                bool& silent);

  int fd() const override { return display_->fd(); }
  bool ReadAvailable() override;
  std::uint64_t IdleMs(std::uint64_t now_ms) const override { return watch_.IdleMs(now_ms); }
  bool KeepsWindows() const override { return windows_ != nullptr; }
  WindowsRead Windows(const Deadline& deadline, std::vector<CompanionWindow>& rows) override;

 private:
  explicit WaylandCompanion(std::unique_ptr<WaylandDisplay> display);
  // The connection's events go to whoever follows them.
  void OnEvent(EventReader& event) override;

  std::unique_ptr<WaylandDisplay> display_;
  IdleWatch watch_;
  std::unique_ptr<PlasmaWindowTracker> windows_;
};
