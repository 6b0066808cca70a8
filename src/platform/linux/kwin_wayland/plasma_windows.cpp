#include "plasma_windows.hpp"

#include <cstring>

#include "desktop_source.hpp"
#include "plasma_window_management_protocol.hpp"

namespace {

namespace pwm = plasma_window_management;

}  // namespace

void PlasmaWindows::AskForWindows(WaylandDisplay& display) {
  for (auto key = stacking_order_.rbegin(); key != stacking_order_.rend(); ++key) {
    const std::uint32_t object = display.NewId();
    Announce(object);
    if (answer_ != 0) {
      display.Send(manager_, pwm::kManagerGetWindowByUuid,
                   RequestWriter().Uint(object).String(key->uuid));
    } else {
      display.Send(manager_, pwm::kManagerGetWindow, RequestWriter().Uint(object).Uint(key->id));
    }
  }
}

void PlasmaWindows::OnListEvent(EventReader& event) {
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

void PlasmaWindows::OnIds(std::string_view ids) {
  stacking_order_.clear();
  if (ids.size() / 4 > kMaxWindows) return GiveUp();
  for (std::size_t at = 0; at + 4 <= ids.size(); at += 4) {
    PlasmaWindowKey& key = stacking_order_.emplace_back();
    std::memcpy(&key.id, ids.data() + at, sizeof key.id);
  }
  complete_ = true;
}

void PlasmaWindows::OnUuid(std::string_view uuid) {
  if (stacking_order_.size() >= kMaxWindows) return GiveUp();
  if (uuid.size() > kMaxUuidBytes) malformed_ = true;
  if (!malformed_) stacking_order_.push_back({0, std::string(uuid)});
}

void PlasmaWindows::OnToplevelEvent(Toplevel& toplevel, EventReader& event) {
  ApplyPlasmaWindowEvent(toplevel, event);
}

// The rows are what a task switcher shows: not windows asked to be left out of
// it, nor KWin's special windows (the desktop, docks, splash screens, toolbars,
// notifications, on-screen displays). The protocol has no window type; KWin
// lets no special window close or go full screen, and every normal window and
// dialog go full screen (KWin 6 lets X11 utility windows close but not go full
// screen). Minimised windows are listed, but never in front.
void ApplyPlasmaWindowEvent(Toplevel& toplevel, EventReader& event) {
  switch (event.opcode()) {
    case pwm::kWindowTitleChanged: {
      const std::string_view title = event.String();
      if (!event.bad()) ToplevelCollector::SetTitle(toplevel, title);
      break;
    }
    case pwm::kWindowStateChanged: {
      const std::uint32_t state = event.Uint();
      if (event.bad()) break;
      toplevel.front = (state & pwm::kStateActive) != 0 && (state & pwm::kStateMinimized) == 0;
      toplevel.listed = (state & (pwm::kStateFullscreenable | pwm::kStateCloseable)) != 0 &&
                        (state & pwm::kStateSkipSwitcher) == 0;
      break;
    }
    case pwm::kWindowUnmapped:
      toplevel.closed = true;
      break;
    case pwm::kWindowInitialState:
      toplevel.done = true;
      break;
    default:
      break;
  }
}
