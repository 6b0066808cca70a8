// The windows of KWin in three round trips: the globals (made by the caller),
// the stacking order, then every window of it at once. KWin answers each
// request within the turn of its main loop that reads it, and loads no script.
//
// Which windows: those of KWin's stacking order (a window that has never been
// shown is not in it, though KWin announces it), not marked to be left out of
// the task switcher, and able to go full screen, which KWin denies exactly its
// special windows (desktop, docks, splash screens, toolbars, notifications and
// on-screen displays). Minimised windows stay listed; the active one is in
// front unless minimised. That is what the KWin script lists (../kwin).
#include "kwin_wayland_source.hpp"

#include <string>

#include "plasma_window_management_protocol.hpp"
#include "plasma_windows.hpp"
#include "snapshot_source.hpp"

namespace {

namespace pwm = plasma_window_management;

// A compositor that keeps sending gets this many round trips to settle.
constexpr int kMaxRoundTrips = 8;

SourceOpening NoAnswer(const WaylandDisplay& display, bool too_many) {
  const std::string name = "the Wayland display \"" + display.name() + "\"";
  if (too_many) {
    return SourceOpening::Failed(name + " announced more than " + std::to_string(kMaxWindows) +
                                 " windows");
  }
  if (display.timed_out()) {
    return SourceOpening::Failed(name + " did not list its windows within " +
                                 std::to_string(kDesktopAnswerMs / 1000) + " s");
  }
  return SourceOpening::Failed(name + " did not list its windows");
}

// Asks for every window of `order`; returns the first of their objects, whose
// ids follow one another.
std::uint32_t AskForWindows(WaylandDisplay& display, std::uint32_t manager,
                            const std::vector<PlasmaWindowKey>& order, bool by_uuid) {
  const std::uint32_t first = display.NewId();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const PlasmaWindowKey& key = order[i];
    const std::uint32_t object = i == 0 ? first : display.NewId();
    if (by_uuid) {
      display.Send(manager, pwm::kManagerGetWindowByUuid,
                   RequestWriter().Uint(object).String(key.uuid));
    } else {
      display.Send(manager, pwm::kManagerGetWindow, RequestWriter().Uint(object).Uint(key.id));
    }
  }
  return first;
}

bool Listed(const PlasmaWindow& window) {
  return window.initial_state && !window.unmapped &&
         (window.state & pwm::kStateFullscreenable) != 0 &&
         (window.state & pwm::kStateSkipSwitcher) == 0;
}

std::unique_ptr<SnapshotSource> Snapshot(const PlasmaWindows& windows) {
  auto snapshot = std::make_unique<SnapshotSource>();
  // The stacking order is bottom-most first; rows are top-most first.
  for (auto it = windows.windows().rbegin(); it != windows.windows().rend(); ++it) {
    if (!Listed(*it)) continue;
    const bool minimized = (it->state & pwm::kStateMinimized) != 0;
    snapshot->AddWindow(it->title, (it->state & pwm::kStateActive) != 0 && !minimized);
  }
  return snapshot;
}

}  // namespace

SourceOpening OpenKWinWaylandDesktop(WaylandDisplay& display) {
  const WaylandDisplay::Global* global = display.FindGlobal(kPlasmaWindowManagement);
  if (global == nullptr || global->version < pwm::kFirstVersionWithStackingOrder) {
    return SourceOpening::NotThisDesktop();
  }
  // Before v17 the stacking order comes at once by internal id; bound at v11,
  // the manager leaves out the uuids, which KWin sends as one string that
  // past about a hundred windows no Wayland message can hold.
  const bool by_uuid = global->version >= pwm::kFirstVersionWithStackingOrderObject;
  const std::uint32_t manager =
      display.Bind(*global, by_uuid ? pwm::kFirstVersionWithStackingOrderObject
                                    : pwm::kFirstVersionWithStackingOrder);
  std::uint32_t answer = 0;
  if (by_uuid) {
    answer = display.NewId();
    display.Send(manager, pwm::kManagerGetStackingOrder, RequestWriter().Uint(answer));
  }
  StackingOrder order(manager, answer);
  for (int round_trips = 0; !order.complete();) {
    if (!display.RoundTrip(order) || ++round_trips > kMaxRoundTrips) {
      return NoAnswer(display, order.too_many());
    }
  }

  PlasmaWindows windows(AskForWindows(display, manager, order.windows(), by_uuid),
                        order.windows().size());
  for (int round_trips = 0; !windows.Settled();) {
    if (!display.RoundTrip(windows) || ++round_trips > kMaxRoundTrips) {
      return NoAnswer(display, false);
    }
  }
  // Leaving lets go of every object: nothing is sent for them.
  return SourceOpening::Opened(Snapshot(windows));
}
