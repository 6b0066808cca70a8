// What windows-list and windows-list-idled agree on: where the companion
// listens, what it answers, and whom each side believes.
//
// The socket is $XDG_RUNTIME_DIR/windows-list-idled-<display>.sock, one per
// Wayland display, so that two sessions of one user do not mix. The companion
// accepts a connection, writes its whole answer and closes it: the
// milliseconds since the last input, in decimal, then a line feed (at most 21
// bytes). The client sends nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The socket's path for the Wayland display `display` (WAYLAND_DISPLAY: a name
// in the runtime directory or an absolute path); empty without
// XDG_RUNTIME_DIR. Characters that have no place in a file name are escaped,
// and a name too long for a socket address is replaced by a hash of it.
std::string CompanionSocketPath(std::string_view display);

std::string CompanionAnswer(std::uint64_t idle_ms);
// False for anything but one whole answer.
bool ReadCompanionAnswer(std::string_view bytes, std::uint64_t& idle_ms);

// True when the process at the other end of the connected Unix socket `fd`
// runs as this process's user.
bool PeerIsOwnUser(int fd);
