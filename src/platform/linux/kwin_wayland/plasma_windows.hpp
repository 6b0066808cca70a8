// What KWin's window-management protocol tells of its windows: the stacking
// order first, then each window of it, as objects the client creates, with
// its title and state. The windows are kept by the collector every Wayland
// window list shares, top-most first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toplevel_collector.hpp"
#include "wayland_display.hpp"

// KWin's uuids are 38 bytes ("{8-4-4-4-12}"); a peer's longer ones are not
// believed, so that memory stays bounded whatever it sends.
constexpr std::size_t kMaxUuidBytes = 64;

// Which window the client asks for: by internal id before version 17 of the
// protocol, by uuid from then on.
struct PlasmaWindowKey {
  std::uint32_t id = 0;
  std::string uuid;
};

class PlasmaWindows final : public ToplevelCollector {
 public:
  // The stacking order comes from the manager (before v17) or from the
  // stacking-order object `answer` (from v17).
  PlasmaWindows(std::uint32_t manager, std::uint32_t answer) : manager_(manager), answer_(answer) {}
  // The whole stacking order has arrived, and is believed.
  bool stacking_order_read() const { return complete_ && !malformed_; }
  // Asks for every window of the stacking order, top-most first, and expects
  // them in that order.
  void AskForWindows(WaylandDisplay& display);

 private:
  void OnListEvent(EventReader& event) override;
  void OnToplevelEvent(Toplevel& toplevel, EventReader& event) override;
  void OnIds(std::string_view ids);
  void OnUuid(std::string_view uuid);

  std::uint32_t manager_;
  std::uint32_t answer_;                         // 0 before v17
  std::vector<PlasmaWindowKey> stacking_order_;  // bottom-most first, as the protocol sends it
  bool complete_ = false;
  bool malformed_ = false;
};

// What one event of a window object says of `toplevel`: its title, whether it
// is in front and listed, that it is gone, that all of it has been told.
void ApplyPlasmaWindowEvent(Toplevel& toplevel, EventReader& event);
