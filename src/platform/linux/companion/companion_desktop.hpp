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

// How long a snapshot waits for the desktop's round trip before it is taken
// from the list as the desktop last told it. A desktop's main loop answers
// within a frame or two, under heavy load within a hundred milliseconds; one
// that stands still longer (KWin waiting on Xwayland, a shell busy with
// itself) changes no window meanwhile either: what it has not told yet it
// has not done yet. Well inside windows-list's 2 s, so that its report still
// comes in time, started late or slow as it may be.
constexpr int kDesktopStallMs = 300;

// What the companion could make of the desktop's window list.
enum class WindowsRead {
  kCurrent,      // the desktop answered: every change it made before is in it
  kAsLastTold,   // the desktop did not answer in time: the list as it last told it
  kUnavailable,  // nothing that can be stood behind
};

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
  // The kept list, top-most first, brought up to date with the desktop by
  // `deadline` (and the idle time with it): one round trip, or more where the
  // list needs them. Past the deadline, the list as the desktop last told it;
  // asked again, the round trip already under way is waited for further.
  // Unavailable when the list was never read whole, or the connection broke.
  virtual WindowsRead Windows(const Deadline& deadline, std::vector<CompanionWindow>& rows) = 0;
};
