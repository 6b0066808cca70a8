#include "seat_idleness.hpp"

#include <algorithm>

void SeatIdleness::AddSeat(std::uint32_t notification) {
  seats_.push_back({notification, false, 0});
}

void SeatIdleness::RemoveSeat(std::uint32_t notification) {
  seats_.erase(std::remove_if(seats_.begin(), seats_.end(),
                              [&](const Seat& seat) { return seat.notification == notification; }),
               seats_.end());
}

SeatIdleness::Seat* SeatIdleness::Find(std::uint32_t notification) {
  for (Seat& seat : seats_) {
    if (seat.notification == notification) return &seat;
  }
  return nullptr;
}

bool SeatIdleness::Follows(std::uint32_t notification) const {
  return std::any_of(seats_.begin(), seats_.end(),
                     [&](const Seat& seat) { return seat.notification == notification; });
}

void SeatIdleness::Idled(std::uint32_t notification, std::uint64_t now_ms) {
  Seat* seat = Find(notification);
  // A second `idled` without `resumed` between says nothing new: the input
  // that ended before the first one is still the last.
  if (seat == nullptr || seat->idle) return;
  seat->idle = true;
  seat->last_input_ms = now_ms > kIdleThresholdMs ? now_ms - kIdleThresholdMs : 0;
}

void SeatIdleness::Resumed(std::uint32_t notification) {
  // Also when no `idled` came first: input is input.
  if (Seat* seat = Find(notification)) seat->idle = false;
}

std::uint64_t SeatIdleness::IdleMs(std::uint64_t now_ms) const {
  if (seats_.empty()) return 0;
  std::uint64_t shortest = UINT64_MAX;
  for (const Seat& seat : seats_) {
    const std::uint64_t idle =
        seat.idle && now_ms > seat.last_input_ms ? now_ms - seat.last_input_ms : 0;
    shortest = std::min(shortest, idle);
  }
  return shortest;
}
