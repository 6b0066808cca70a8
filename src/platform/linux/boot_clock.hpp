// The clock the idle time is measured on: milliseconds since boot, the time
// the machine slept included, as the Windows tick count counts.
#pragma once

#include <time.h>

#include <cstdint>

inline std::uint64_t BootMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}
