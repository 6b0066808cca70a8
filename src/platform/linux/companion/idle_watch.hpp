// windows-list-idled's side of the compositor: one idle notification per seat,
// with the best protocol the compositor offers, and what their events say
// about the last input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "seat_idleness.hpp"
#include "wayland_display.hpp"

class IdleWatch final : public EventHandler {
 public:
  enum class Protocol {
    kNone,
    kExtInput,  // ext_idle_notifier_v1 version 2: input only
    kExt,       // ext_idle_notifier_v1 version 1: idle inhibitors count as activity
    kKde,       // org_kde_kwin_idle
  };
  using Clock = std::uint64_t (*)();

  // `clock` gives the time of each event: the boot clock, or a test's own.
  explicit IdleWatch(Clock clock);

  // What the compositor offers, best first; kNone when it offers no idle
  // protocol or no seat.
  static Protocol Choose(const WaylandDisplay& display);
  // Asks for a notification on every seat (queued: they go out with the next
  // round trip); false when there is no protocol or no seat.
  bool Start(WaylandDisplay& display);
  // After the compositor's events: a notification for each seat that came,
  // and seats that went no longer counted (one that went while active would
  // otherwise keep the user active for ever). False when a request could not
  // be sent.
  bool FollowSeats(WaylandDisplay& display);
  std::uint64_t IdleMs(std::uint64_t now_ms) const { return seats_.IdleMs(now_ms); }

  void OnEvent(EventReader& event) override;

 private:
  bool Watches(std::uint32_t seat_global) const;
  void ForgetSeatsNotIn(const std::vector<WaylandDisplay::Global>& globals);
  // Asks for a notification on the seat (queued).
  void Watch(WaylandDisplay& display, const WaylandDisplay::Global& seat_global);

  struct WatchedSeat {
    std::uint32_t global;  // the seat's name in the registry
    std::uint32_t notification;
  };
  Clock clock_;
  Protocol protocol_ = Protocol::kNone;
  std::uint32_t notifier_ = 0;
  std::vector<WatchedSeat> watched_;
  SeatIdleness seats_;
};
