// windows-list's side of the companion. It is asked first on Wayland, before
// the compositor: where the companion keeps the window list (KWin grants it
// there) its answer is the whole snapshot, and KWin is not connected to at
// all. Elsewhere it tells the idle time, and the desktop is asked for the
// windows. A companion that is not there, is of another user, or does not
// begin its answer within kCompanionWaitMs counts as absent: the desktop then
// tells no idle time, as before.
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

  // Whether the companion is there and keeps the window list, waited for
  // until kCompanionWaitMs after the start.
  bool OffersWindows();
  // The snapshot from the companion, its rows read until `deadline`: a
  // source, or a problem when the rows did not come in time; neither when the
  // companion could not list them (the desktop is then asked itself).
  SourceOpening ReadWindows(const Deadline& deadline, const std::string& display);
  // The companion's idle time.
  bool IdleMilliseconds(std::uint32_t& idle_ms);

 private:
  // Appends what has arrived, waiting until `deadline`; false at the end of
  // the answer, at the deadline, or on a failure (then ended_ tells which).
  bool Receive(const Deadline& deadline);
  void ReadHead();
  void Close();

  int fd_ = -1;
  Deadline deadline_;
  std::string in_;
  bool ended_ = false;      // the companion closed the connection
  bool head_read_ = false;  // OffersWindows has been answered
  bool knows_idle_ = false;
  bool offers_windows_ = false;
  std::uint32_t idle_ms_ = 0;
};

// `source` with the idle time from the companion where the desktop itself does not tell it.
std::unique_ptr<DesktopSource> WithCompanionIdle(std::unique_ptr<DesktopSource> source,
                                                 std::unique_ptr<CompanionQuery> companion);
