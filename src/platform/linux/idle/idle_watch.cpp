#include "idle_watch.hpp"

#include "idle_protocols.hpp"

namespace ip = idle_protocols;

IdleWatch::IdleWatch(Clock clock) : clock_(clock) {}

IdleWatch::Protocol IdleWatch::Choose(const WaylandDisplay& display) {
  if (display.FindGlobal(ip::kSeat) == nullptr) return Protocol::kNone;
  if (const WaylandDisplay::Global* ext = display.FindGlobal(ip::kExtNotifier)) {
    return ext->version >= ip::kExtInputVersion ? Protocol::kExtInput : Protocol::kExt;
  }
  return display.FindGlobal(ip::kKdeIdle) != nullptr ? Protocol::kKde : Protocol::kNone;
}

bool IdleWatch::Start(WaylandDisplay& display) {
  const Protocol protocol = Choose(display);
  if (protocol == Protocol::kNone) return false;
  const bool kde = protocol == Protocol::kKde;
  const std::uint32_t notifier = display.Bind(
      *display.FindGlobal(kde ? ip::kKdeIdle : ip::kExtNotifier), kde ? 1 : ip::kExtMaxVersion);
  for (const WaylandDisplay::Global& global : display.globals()) {
    if (global.interface != ip::kSeat) continue;
    const std::uint32_t seat = display.Bind(global, ip::kSeatVersion);
    const std::uint32_t notification = display.NewId();
    if (kde) {
      display.Send(notifier, ip::kKdeGetIdleTimeout,
                   RequestWriter().Uint(notification).Uint(seat).Uint(kIdleThresholdMs));
    } else {
      display.Send(notifier,
                   protocol == Protocol::kExtInput ? ip::kExtGetInputIdleNotification
                                                   : ip::kExtGetIdleNotification,
                   RequestWriter().Uint(notification).Uint(kIdleThresholdMs).Uint(seat));
    }
    seats_.AddSeat(notification);
  }
  return true;
}

void IdleWatch::OnEvent(EventReader& event) {
  // Seats say their name and capabilities; only the notifications matter.
  if (!seats_.Follows(event.object())) return;
  if (event.opcode() == ip::kEventIdled) {
    seats_.Idled(event.object(), clock_());
  } else if (event.opcode() == ip::kEventResumed) {
    seats_.Resumed(event.object());
  }
}
