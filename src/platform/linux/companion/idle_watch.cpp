/*
 * Asks the compositor for one idle notification per seat and passes the events on to seats_, from
 * which the idle time is read. Start picks the protocol and binds its notifier; FollowSeats then
 * matches watched_ against the announced seats, and has to run again whenever those may have
 * changed. OnEvent finds the seat by its notification's object id.
 */
#include "idle_watch.hpp"

#include <algorithm>

#include "idle_protocols.hpp"

namespace ip = idle_protocols;

IdleWatch::IdleWatch(Clock clock) : clock_(clock) {}

IdleWatch::Protocol IdleWatch::Choose(const WaylandDisplay& display) {
  if (display.FindGlobal(ip::kSeat) == nullptr) return Protocol::kNone;
  if (const WaylandDisplay::Global* ext = display.FindGlobal(ip::kExtNotifier)) {
    // Version 2 brought the request that ignores inhibitors; with version 1 a playing video can
    // hold back the idle event.
    return ext->version >= ip::kExtInputVersion ? Protocol::kExtInput : Protocol::kExt;
  }
  return display.FindGlobal(ip::kKdeIdle) != nullptr ? Protocol::kKde : Protocol::kNone;
}

bool IdleWatch::Start(WaylandDisplay& display) {
  protocol_ = Choose(display);
  if (protocol_ == Protocol::kNone) return false;
  const bool kde = protocol_ == Protocol::kKde;
  // Choose has just found this global, so the pointer is not null.
  notifier_ = display.Bind(*display.FindGlobal(kde ? ip::kKdeIdle : ip::kExtNotifier),
                           kde ? 1 : ip::kExtMaxVersion);
  return FollowSeats(display);
}

bool IdleWatch::FollowSeats(WaylandDisplay& display) {
  // Having no protocol counts as success: false is kept for requests that could not be sent.
  if (protocol_ == Protocol::kNone) return true;
  const std::vector<WaylandDisplay::Global>& globals = display.globals();
  ForgetSeatsNotIn(globals);
  bool asked = false;
  for (const WaylandDisplay::Global& global : globals) {
    if (global.interface == ip::kSeat && !Watches(global.name)) {
      Watch(display, global);
      asked = true;
    }
  }
  // Sends only when a notification was requested, so a call that finds no new seat writes nothing.
  return !asked || display.SendNow();
}

bool IdleWatch::Watches(std::uint32_t seat_global) const {
  return std::any_of(watched_.begin(), watched_.end(),
                     [&](const WatchedSeat& seat) { return seat.global == seat_global; });
}

void IdleWatch::ForgetSeatsNotIn(const std::vector<WaylandDisplay::Global>& globals) {
  for (auto it = watched_.begin(); it != watched_.end();) {
    const bool offered = std::any_of(
        globals.begin(), globals.end(),
        [&](const WaylandDisplay::Global& global) { return global.name == it->global; });
    if (offered) {
      ++it;
    } else {
      // The notification id is read before erase invalidates the iterator; erase then returns the
      // next entry, so this branch does not advance.
      seats_.RemoveSeat(it->notification);
      it = watched_.erase(it);
    }
  }
}

void IdleWatch::Watch(WaylandDisplay& display, const WaylandDisplay::Global& seat_global) {
  const std::uint32_t seat = display.Bind(seat_global, ip::kSeatVersion);
  const std::uint32_t notification = display.NewId();
  if (protocol_ == Protocol::kKde) {
    // The KDE request takes the seat before the timeout, the ext requests the timeout before the
    // seat; swapped, the compositor would take the milliseconds for an object id.
    display.Send(notifier_, ip::kKdeGetIdleTimeout,
                 RequestWriter().Uint(notification).Uint(seat).Uint(kIdleThresholdMs));
  } else {
    display.Send(notifier_,
                 protocol_ == Protocol::kExtInput ? ip::kExtGetInputIdleNotification
                                                  : ip::kExtGetIdleNotification,
                 RequestWriter().Uint(notification).Uint(kIdleThresholdMs).Uint(seat));
  }
  // Keeps the registry name beside the notification id: seats are compared by the first, events
  // and seats_ use the second.
  watched_.push_back({seat_global.name, notification});
  seats_.AddSeat(notification);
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
