// What windows-list-idled follows of one desktop, whichever desktop it is: the
// Wayland compositor's idle notifications (and KWin's window list where KWin
// grants it), or GNOME Shell's idle monitor and windows-list's shell
// extension over the session bus. The companion waits on fd() and answers
// windows-list from what is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "companion_socket.hpp"
#include "deadline.hpp"

class CompanionDesktop {
 public:
  virtual ~CompanionDesktop() = default;
  // What to poll for the desktop's messages.
  virtual int fd() const = 0;
  // Handles what has arrived; false once the desktop is gone.
  virtual bool ReadAvailable() = 0;
  // Milliseconds since the last input, at `now_ms` on the boot clock.
  virtual std::uint64_t IdleMs(std::uint64_t now_ms) const = 0;
  // Whether the desktop's window list is kept, so that rows follow the idle time.
  virtual bool KeepsWindows() const = 0;
  // The kept list, brought up to date with the desktop by `deadline`, top-most
  // first; false when it cannot be stood behind.
  virtual bool Windows(const Deadline& deadline, std::vector<CompanionWindow>& rows) = 0;
};
