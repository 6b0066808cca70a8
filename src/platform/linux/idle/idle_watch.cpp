/*
 * Picks one idle protocol from the globals on offer, asks it for a notification object per seat,
 * and hands the idled and resumed events of those objects to seats_. Start comes first, since it
 * sets the protocol and the notifier that FollowSeats sends its requests to. FollowSeats can run
 * again when the globals change: it compares them with watched_ and asks only for seats not yet in
 * it.
 */
#include "idle_watch.hpp"

#include <algorithm>

#include "idle_protocols.hpp"

namespace ip = idle_protocols;

IdleWatch::IdleWatch(Clock clock) : clock_(clock) {}

IdleWatch::Protocol IdleWatch::Choose(const WaylandDisplay& display) {
  if (display.FindGlobal(ip::kSeat) == nullptr) return Protocol::kNone;
  // An ext notifier too old for input-only idleness still wins; KDE's protocol is looked for only
  // when the ext global is absent.
  if (const WaylandDisplay::Global* ext = display.FindGlobal(ip::kExtNotifier)) {
    return ext->version >= ip::kExtInputVersion ? Protocol::kExtInput : Protocol::kExt;
  }
  return display.FindGlobal(ip::kKdeIdle) != nullptr ? Protocol::kKde : Protocol::kNone;
}

bool IdleWatch::Start(WaylandDisplay& display) {
  protocol_ = Choose(display);
  if (protocol_ == Protocol::kNone) return false;
  const bool kde = protocol_ == Protocol::kKde;
  // Choose has just found this global, so the lookup cannot give null here.
  notifier_ = display.Bind(*display.FindGlobal(kde ? ip::kKdeIdle : ip::kExtNotifier),
                           kde ? 1 : ip::kExtMaxVersion);
  return FollowSeats(display);
}

bool IdleWatch::FollowSeats(WaylandDisplay& display) {
  if (protocol_ == Protocol::kNone) return true;
  const std::vector<WaylandDisplay::Global>& globals = display.globals();
  const auto offered = [&](std::uint32_t name) {
    return std::any_of(globals.begin(), globals.end(),
                       [&](const WaylandDisplay::Global& global) { return global.name == name; });
  };
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (offered(it->global)) {
      ++it;
      continue;
    }
    // Dropped from both lists, so that seats_ and watched_ keep holding the same seats.
    seats_.RemoveSeat(it->notification);
    it = watched_.erase(it);
  }
  bool asked = false;
  for (const WaylandDisplay::Global& global : globals) {
    const bool watched =
        std::any_of(watched_.begin(), watched_.end(),
                    [&](const WatchedSeat& seat) { return seat.global == global.name; });
    if (global.interface != ip::kSeat || watched) continue;
    const std::uint32_t seat = display.Bind(global, ip::kSeatVersion);
    const std::uint32_t notification = display.NewId();
    if (protocol_ == Protocol::kKde) {
      display.Send(notifier_, ip::kKdeGetIdleTimeout,
                   RequestWriter().Uint(notification).Uint(seat).Uint(kIdleThresholdMs));
    } else {
      // The ext requests take the timeout before the seat, KDE's the seat before the timeout; both
      // are plain integers, so the compiler would not notice a swap.
      display.Send(notifier_,
                   protocol_ == Protocol::kExtInput ? ip::kExtGetInputIdleNotification
                                                    : ip::kExtGetIdleNotification,
                   RequestWriter().Uint(notification).Uint(kIdleThresholdMs).Uint(seat));
    }
    watched_.push_back({global.name, notification});
    seats_.AddSeat(notification);
    asked = true;
  }
  // With no new seat nothing is sent and the result is true; false means that sending failed.
  return !asked || display.SendNow();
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
