// windows-list's side of the companion: the question goes out when the
// desktop is chosen and the answer is read once the report needs it, so that
// it travels while the window list is read. A companion that is not there,
// is of another user, or does not answer within kCompanionWaitMs counts as
// absent: the desktop then tells no idle time, as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "deadline.hpp"
#include "desktop_source.hpp"

constexpr int kCompanionWaitMs = 100;

class CompanionQuery {
 public:
  // Starts connecting to the companion of Wayland display `display`; never waits.
  explicit CompanionQuery(const std::string& display);
  ~CompanionQuery();
  CompanionQuery(const CompanionQuery&) = delete;
  CompanionQuery& operator=(const CompanionQuery&) = delete;

  // The companion's answer, waited for until kCompanionWaitMs after the start.
  bool IdleMilliseconds(std::uint32_t& idle_ms);

 private:
  bool ReadAnswer(std::uint64_t& idle_ms);
  int fd_ = -1;
  Deadline deadline_;
};

// `source` with the idle time from the companion where the desktop itself does not tell it.
std::unique_ptr<DesktopSource> WithCompanionIdle(std::unique_ptr<DesktopSource> source,
                                                 std::unique_ptr<CompanionQuery> companion);
