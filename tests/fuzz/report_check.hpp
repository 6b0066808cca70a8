// What every fuzz target checks: the whole program, run over the desktop that
// the input made, keeps the report's promises. Not only that nothing crashed:
// - a failure is one line on standard error ("windows-list: ..."), no report
//   and status 1;
// - otherwise status 0, the three head lines, and rows of "X;" or " ;" and a
//   title of 1 to 254 bytes of valid UTF-8 with no CR or LF in it.
// A broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop_source.hpp"

void CheckReport(SourceOpening opening);

// Stops the fuzzer: `promise` is what was broken, `bytes` what broke it.
[[noreturn]] void Broken(const char* promise, std::string_view bytes);

// Checked here without the program's own code, which is what is under test.
bool IsValidUtf8(std::string_view text);

// A peer that says `data` and nothing more, on the far end of a socket pair:
// the near end, non-blocking, to be closed by its user; -1 when none could be
// made. All of it is sent at once (the inputs are smaller than the socket
// holds), and its end tells the reader that the peer has gone, so that no run
// waits. What the reader sends stays unread, as with a peer that stops
// reading. `far_end` is closed by the caller afterwards.
int PeerSaying(const std::uint8_t* data, std::size_t size, int& far_end);
