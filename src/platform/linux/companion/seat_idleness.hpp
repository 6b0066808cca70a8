// How long ago the last input was, from the idle notifications of the seats:
// the arithmetic of windows-list-idled, apart from any connection.
//
// Each seat has one notification with a threshold of kIdleThresholdMs. When it
// says `idled` at time t, the seat's last input was at t - threshold; while it
// is not idle (before the first `idled`, after `resumed`) the last input is
// now, as far as whole seconds can tell. The user is idle when every seat is,
// so the time since the last input is the shortest of the seats'.
#pragma once

#include <cstdint>
#include <vector>

constexpr std::uint32_t kIdleThresholdMs = 1000;

class SeatIdleness {
 public:
  // A seat to follow, named by its notification's object id; not idle yet.
  void AddSeat(std::uint32_t notification);
  // A seat the compositor no longer has.
  void RemoveSeat(std::uint32_t notification);
  // The notification's events, at `now_ms` on the boot clock. Events of
  // objects that are not a seat's notification are ignored.
  void Idled(std::uint32_t notification, std::uint64_t now_ms);
  void Resumed(std::uint32_t notification);
  bool Follows(std::uint32_t notification) const;
  // Milliseconds since the last input on any seat; 0 with no seat.
  std::uint64_t IdleMs(std::uint64_t now_ms) const;

 private:
  struct Seat {
    std::uint32_t notification;
    bool idle;
    std::uint64_t last_input_ms;  // meaningful while idle
  };
  Seat* Find(std::uint32_t notification);
  std::vector<Seat> seats_;
};
