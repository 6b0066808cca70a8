// What windows-list and windows-list-idled agree on: where the companion
// listens, what it answers, and whom each side believes.
//
// The socket is $XDG_RUNTIME_DIR/windows-list-idled-<display>.sock, one per
// Wayland display, so that two sessions of one user do not mix. The client
// sends nothing. The companion accepts a connection and writes at once the
// milliseconds since the last input, in decimal, then a line feed (at most 21
// bytes). Where it keeps the desktop's window list (KWin's, granted to it) it
// goes on at once with "windows\n", and, after a round trip with the
// compositor, with one line per window, top-most first: "1 " for the window in
// front, else "0 ", the title's length in bytes in decimal, a space, the
// title's bytes and a line feed; then "end\n", or "unavailable\n" in place of
// the rows when the compositor did not list them. Then it closes the
// connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The socket's path for the Wayland display `display` (WAYLAND_DISPLAY: a name
// in the runtime directory or an absolute path); empty without
// XDG_RUNTIME_DIR. Characters that have no place in a file name are escaped,
// and a name too long for a socket address is replaced by a hash of it.
std::string CompanionSocketPath(std::string_view display);

std::string CompanionAnswer(std::uint64_t idle_ms);
// False for anything but one whole idle line.
bool ReadCompanionAnswer(std::string_view bytes, std::uint64_t& idle_ms);

inline constexpr std::string_view kCompanionWindowsFollow = "windows\n";
inline constexpr std::string_view kCompanionRowsEnd = "end\n";
inline constexpr std::string_view kCompanionRowsUnavailable = "unavailable\n";

// One window as the companion passes it on: the title's bytes as the
// compositor sent them, cut to what a row shows.
struct CompanionWindow {
  std::string title;
  bool front = false;
};

// The rows and their end.
std::string CompanionRows(const std::vector<CompanionWindow>& windows);
enum class CompanionRowsRead { kListed, kUnavailable, kMalformed };
// What followed "windows\n", up to the companion closing the connection.
// Anything but whole rows and one end is malformed; so are titles longer than
// a row shows and more rows than a snapshot keeps.
CompanionRowsRead ReadCompanionRows(std::string_view bytes, std::vector<CompanionWindow>& windows);

// True when the process at the other end of the connected Unix socket `fd`
// runs as this process's user.
bool PeerIsOwnUser(int fd);
