// A point in time that a conversation with a desktop must not pass: whatever
// the desktop does, a snapshot ends.
#pragma once

#include <time.h>

// However slow or broken the desktop, a run's whole conversation with it ends
// within this time: connecting, every question and every answer.
constexpr int kDesktopAnswerMs = 2000;

class Deadline {
 public:
  explicit Deadline(int from_now_ms) : end_ms_(NowMs() + from_now_ms) {}
  // What is left of it, and at least `floor_ms`.
  int LeftMs(int floor_ms = 0) const {
    const long long left = end_ms_ - NowMs();
    return static_cast<int>(left > floor_ms ? left : floor_ms);
  }
  bool Passed() const { return LeftMs() == 0; }

 private:
  static long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  long long end_ms_;
};
