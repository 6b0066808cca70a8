// What KWin's window-management protocol tells of its windows, collected from
// its events: the stacking order first, then each window's title and state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wayland_display.hpp"

// Which window the client asks for: by internal id before version 17 of the
// protocol, by uuid from then on.
struct PlasmaWindowKey {
  std::uint32_t id = 0;
  std::string uuid;
};

// The stacking order, bottom-most first, as the manager (before v17) or the
// stacking-order object `answer` (from v17) sends it.
class StackingOrder final : public EventHandler {
 public:
  StackingOrder(std::uint32_t manager, std::uint32_t answer) : manager_(manager), answer_(answer) {}
  void OnEvent(EventReader& event) override;
  bool complete() const { return complete_; }
  // More windows than a snapshot believes (a uuid longer than KWin's also
  // ends the round trip, as a malformed list).
  bool too_many() const { return too_many_; }
  const std::vector<PlasmaWindowKey>& windows() const { return windows_; }

 private:
  void OnIds(std::string_view ids);
  void OnUuid(std::string_view uuid);

  std::uint32_t manager_;
  std::uint32_t answer_;  // 0 before v17
  std::vector<PlasmaWindowKey> windows_;
  bool complete_ = false;
  bool too_many_ = false;
};

struct PlasmaWindow {
  std::string title;  // the bytes a row can show, not yet checked to be UTF-8
  std::uint32_t state = 0;
  bool initial_state = false;  // all the compositor knows has been sent
  bool unmapped = false;       // gone, or never known
};

// The windows of objects first_object, first_object + 1, ..., in that order.
class PlasmaWindows final : public EventHandler {
 public:
  PlasmaWindows(std::uint32_t first_object, std::size_t count)
      : first_object_(first_object), windows_(count) {}
  void OnEvent(EventReader& event) override;
  // Every window has said all about itself, or has gone.
  bool Settled() const;
  const std::vector<PlasmaWindow>& windows() const { return windows_; }

 private:
  std::uint32_t first_object_;
  std::vector<PlasmaWindow> windows_;
};
