// The shell's window list as windows-list's GNOME Shell extension tells it to
// a follower: whole, in the answer to Follow, then change by change in
// Changed signals, each window known by the shell's id for it.
//
//   Follow() -> a(tsbb)            every listed window, top-most first:
//                                  id, title, whether it has the focus,
//                                  whether it is minimised
//   Changed(a(tsbb) windows,       the windows listed anew or changed,
//           b reordered, at order) and, when reordered, every listed
//                                  window's id, top-most first
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "companion_socket.hpp"

class FollowedWindows {
 public:
  // Follow's answer; false, and nothing kept, when it is not one.
  bool Reset(DBusMessage* reply);
  // A Changed signal; false when it is not one or names a window never told
  // of: then the list can no longer be trusted.
  bool Apply(DBusMessage* signal);
  // Top-most first.
  std::vector<CompanionWindow> Rows() const;

 private:
  struct Facts {
    std::string title;  // cut to what a row can show
    bool focus;
  };
  // Keeps each window of the list, and appends its id to `ids`.
  bool ReadWindows(DBusMessageIter& list, std::vector<std::uint64_t>& ids);
  bool ReadOrder(DBusMessageIter& list);

  std::unordered_map<std::uint64_t, Facts> windows_;
  std::vector<std::uint64_t> order_;
};
