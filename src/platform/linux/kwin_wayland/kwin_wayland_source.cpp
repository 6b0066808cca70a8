// The windows of KWin in three round trips: the globals (made by the caller),
// the stacking order, then every window of it at once. KWin answers each
// request within the turn of its main loop that reads it, and loads no script.
//
// The windows are those of KWin's stacking order: a window that has never been
// shown is not in it, though KWin makes it known to the protocol as soon as
// the client has set it up. Which of them make rows: plasma_windows.cpp.
#include "kwin_wayland_source.hpp"

#include "plasma_window_management_protocol.hpp"
#include "plasma_windows.hpp"

namespace {

namespace pwm = plasma_window_management;

}  // namespace

SourceOpening OpenKWinWaylandDesktop(WaylandDisplay& display) {
  const WaylandDisplay::Global* global = display.FindGlobal(kPlasmaWindowManagement);
  if (global == nullptr || global->version < kPlasmaWindowManagementMinVersion) {
    return SourceOpening::NotThisDesktop();
  }
  // Before v17 the stacking order comes at once, by internal id, when the
  // manager is bound. Bound at v11, the manager leaves out the same order by
  // uuid, which KWin sends as one string that past about a hundred windows no
  // Wayland message can hold (KWin would drop the connection).
  const bool by_uuid = global->version >= pwm::kFirstVersionWithStackingOrderObject;
  const std::uint32_t manager =
      display.Bind(*global, by_uuid ? pwm::kFirstVersionWithStackingOrderObject
                                    : pwm::kFirstVersionWithStackingOrder);
  std::uint32_t answer = 0;
  if (by_uuid) {
    answer = display.NewId();
    display.Send(manager, pwm::kManagerGetStackingOrder, RequestWriter().Uint(answer));
  }
  PlasmaWindows windows(manager, answer);
  // KWin sends the whole stacking order in answer to the request that asks for it.
  if (!CollectToplevels(display, windows) || !windows.stacking_order_read()) {
    return ToplevelsNotRead(display, windows);
  }
  windows.AskForWindows(display);
  if (!windows.toplevels().empty() && !CollectToplevels(display, windows)) {
    return ToplevelsNotRead(display, windows);
  }
  // Leaving lets go of every object: nothing is sent for them.
  return ToplevelSnapshot(windows);
}
