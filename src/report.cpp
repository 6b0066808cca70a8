#include "report.hpp"

#include <cstdio>
#include <cstring>

namespace {

// One write and one flush per line: lines never reach the reader in pieces.
// Standard output stays in text mode, so on Windows each '\n' goes out as CR LF.
void WriteLine(const char* bytes, std::size_t size) {
  std::fwrite(bytes, 1, size, stdout);
  std::fflush(stdout);
}

void WriteFixedLine(const char* text) {
  char line[32];
  const std::size_t size = std::strlen(text);
  std::memcpy(line, text, size);
  line[size] = '\n';
  WriteLine(line, size + 1);
}

}  // namespace

std::uint32_t IdleSeconds(std::uint32_t now_ticks, std::uint32_t last_input_ticks) {
  const std::uint32_t elapsed_ms =
      now_ticks - last_input_ticks;  // unsigned: wraps like the counter
  return elapsed_ms / 1000;
}

void WriteBannerLine() { WriteFixedLine("Quorbelin Drovenik"); }

void WriteHeaderLine() { WriteFixedLine("Front;Title;"); }

void WriteIdleLine(std::uint32_t idle_seconds) {
  char line[32];
  const int size = std::snprintf(line, sizeof line, "Idle time: %lu\n",
                                 static_cast<unsigned long>(idle_seconds));
  WriteLine(line, static_cast<std::size_t>(size));
}

void WriteWindowRow(bool in_front, const char* title) {
  char line[2 + (kTitleBufferSize - 1) + 1];
  std::size_t size = 0;
  line[size++] = in_front ? 'X' : ' ';
  line[size++] = ';';
  for (int i = 0; i < kTitleBufferSize - 1 && title[i] != '\0'; ++i) {
    // A line break inside a title would end the row early and make the rest of
    // the title look like a row of its own, so it is written as a space.
    const char byte = title[i];
    line[size++] = (byte == '\r' || byte == '\n') ? ' ' : byte;
  }
  line[size++] = '\n';
  WriteLine(line, size);
}

bool ReportWriteFailed() { return std::ferror(stdout) != 0; }
