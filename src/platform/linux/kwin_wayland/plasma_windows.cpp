#include "plasma_windows.hpp"

#include <cstring>

#include "desktop_source.hpp"
#include "plasma_window_management_protocol.hpp"
#include "title_text.hpp"

namespace {

namespace pwm = plasma_window_management;

// KWin's uuids are 38 bytes ("{8-4-4-4-12}"); a peer's longer ones are not
// believed, so that memory stays bounded whatever it sends.
constexpr std::size_t kMaxUuidBytes = 64;

}  // namespace

void StackingOrder::OnEvent(EventReader& event) {
  if (answer_ == 0) {
    // Sent when the manager is bound, and again on every change: the latest counts.
    if (event.object() == manager_ && event.opcode() == pwm::kManagerStackingOrderChanged) {
      OnIds(event.Array());
    }
  } else if (event.object() == answer_ && !complete_) {
    if (event.opcode() == pwm::kStackingOrderWindow) OnUuid(event.String());
    if (event.opcode() == pwm::kStackingOrderDone) complete_ = true;
  }
}

void StackingOrder::OnIds(std::string_view ids) {
  windows_.clear();
  if (ids.size() / 4 > kMaxWindows) {
    too_many_ = true;
    return GiveUp();
  }
  for (std::size_t at = 0; at + 4 <= ids.size(); at += 4) {
    PlasmaWindowKey& key = windows_.emplace_back();
    std::memcpy(&key.id, ids.data() + at, sizeof key.id);
  }
  complete_ = true;
}

void StackingOrder::OnUuid(std::string_view uuid) {
  too_many_ = windows_.size() >= kMaxWindows;
  if (too_many_ || uuid.size() > kMaxUuidBytes) return GiveUp();
  windows_.push_back({0, std::string(uuid)});
}

void PlasmaWindows::OnEvent(EventReader& event) {
  if (event.object() < first_object_ || event.object() - first_object_ >= windows_.size()) return;
  PlasmaWindow& window = windows_[event.object() - first_object_];
  switch (event.opcode()) {
    case pwm::kWindowTitleChanged: {
      const std::string_view title = event.String();
      // Only what a row can show is kept, however long the title.
      if (!event.bad()) window.title.assign(title.substr(0, kTitleReadBytes));
      break;
    }
    case pwm::kWindowStateChanged: {
      const std::uint32_t state = event.Uint();
      if (!event.bad()) window.state = state;
      break;
    }
    case pwm::kWindowUnmapped:
      window.unmapped = true;
      break;
    case pwm::kWindowInitialState:
      window.initial_state = true;
      break;
    default:
      break;
  }
}

bool PlasmaWindows::Settled() const {
  for (const PlasmaWindow& window : windows_) {
    if (!window.initial_state && !window.unmapped) return false;
  }
  return true;
}
