// A desktop read in one piece (wlroots, KWin, GNOME Shell): the windows in the
// desktop's order, which one was in front, and the idle time where the desktop
// tells it. Every row reads the same moment, so the report is consistent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_source.hpp"

class SnapshotSource final : public DesktopSource {
 public:
  // Appends a window, below those added before. Its title may hold any bytes:
  // what is not valid UTF-8 is shown as U+FFFD, and only what a row shows is
  // kept. False, and nothing added, once kMaxWindows are there.
  bool AddWindow(std::string_view title, bool in_front);
  void SetIdleMilliseconds(std::uint32_t idle_ms);

  bool IdleMilliseconds(std::uint32_t& idle_ms) override;
  void VisitWindows(WindowVisitor& visitor) override;

 private:
  struct Window {
    std::string title;
    bool in_front;
  };
  std::vector<Window> windows_;
  bool knows_idle_ = false;
  std::uint32_t idle_ms_ = 0;
};
