// windows-list-idled's side of the compositor: one idle notification per seat,
// with the best protocol the compositor offers, and what their events say
// about the last input.
#pragma once

#include <cstdint>
#include <string>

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
  std::uint64_t IdleMs(std::uint64_t now_ms) const { return seats_.IdleMs(now_ms); }

  void OnEvent(EventReader& event) override;

 private:
  Clock clock_;
  SeatIdleness seats_;
};
