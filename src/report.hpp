// The lines of the report, and the idle time they tell.
#pragma once

#include <cstdint>

// The title buffer of one window: the get-text limit, terminating NUL included,
// so a row carries at most 254 bytes of title.
constexpr int kTitleBufferSize = 255;

// Whole seconds between two tick counts. The tick counter wraps after 2^32 ms,
// so the difference is taken modulo 2^32 and still gives the true distance.
std::uint32_t IdleSeconds(std::uint32_t now_ticks, std::uint32_t last_input_ticks);

// Each writer puts one whole line on standard output and flushes it, so that a
// reader at the other end of a pipe has every line the moment it is complete.
void WriteBannerLine();
void WriteIdleLine(std::uint32_t idle_seconds);
void WriteHeaderLine();
void WriteWindowRow(bool in_front, const char* title);

// True once any line could not be written (stream closed, pipe gone, disk full).
bool ReportWriteFailed();
