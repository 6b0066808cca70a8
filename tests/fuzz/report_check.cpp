// Stands in for connect_to_desktop.cpp: the program connects to the desktop
// the fuzz input made.
#include "report_check.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop_connection.hpp"
#include "desktop_session.hpp"

// The program's own main, renamed for the fuzz targets (see CMakeLists.txt).
int windows_list_main();

namespace {

// CheckReport fills this and the text below before it runs the program, which picks them up
// through ConnectedDesktop and ConnectToDesktop. A null pointer here means the desktop failed to
// open.
std::unique_ptr<DesktopSource> desktop;
std::string problem;

int MemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

std::string Contents(int fd) {
  // Leaves the file offset at the end; Empty sets it back before the next run.
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) != size) std::abort();
  return bytes;
}

// Truncating does not move the offset. Without the seek, the next run's first write would land at
// the old offset, behind a gap of zero bytes.
void Empty(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

void CheckFailure(int status, std::string_view out, std::string_view err) {
  // The first LF must also be the last byte: in "windows-list: x\n", 16 bytes long, it is found at
  // 15. A second line would put the first LF earlier.
  if (!StartsWith(err, "windows-list: ") || err.find('\n') != err.size() - 1 ||
      err.find('\r') != std::string_view::npos) {
    Broken("a problem is one line on standard error", err);
  }
  if (!out.empty() || status != 1) Broken("a failure prints no report and ends with status 1", out);
}

void CheckRow(std::string_view row) {
  // Three bytes are the least a row can have, as in "X;a", so an empty title is refused here.
  if (row.size() < 3 || (row[0] != 'X' && row[0] != ' ') || row[1] != ';') {
    Broken("a row is a front mark and a title", row);
  }
  const std::string_view title = row.substr(2);
  if (title.size() > 254) Broken("a title is at most 254 bytes", row);
  if (title.find('\r') != std::string_view::npos) Broken("a row holds no CR", row);
  if (!IsValidUtf8(title)) Broken("a title is valid UTF-8", row);
}

void CheckReportLines(int status, std::string_view out) {
  if (status != 0) Broken("a report ends with status 0", out);
  const std::string_view banner = "Quorbelin Drovenik\n", header = "Front;Title;\n";
  if (!StartsWith(out, banner)) Broken("the report begins with the banner", out);
  out.remove_prefix(banner.size());
  const std::size_t idle_end = out.find('\n');
  // "Idle time: " is 11 bytes, so an LF at 11 means no digits. For "Idle time: 42\n" the LF is at
  // 13 and the two bytes from 11 on are checked.
  if (!StartsWith(out, "Idle time: ") || idle_end == std::string_view::npos || idle_end == 11 ||
      out.substr(11, idle_end - 11).find_first_not_of("0123456789") != std::string_view::npos) {
    Broken("the idle line is \"Idle time: \" and a number", out);
  }
  out.remove_prefix(idle_end + 1);
  if (!StartsWith(out, header)) Broken("the header follows the idle line", out);
  out.remove_prefix(header.size());
  // No rows at all is a valid report. A blank line is not: it reaches CheckRow as an empty row.
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    if (end == std::string_view::npos) Broken("every line ends with LF", out);
    CheckRow(out.substr(0, end));
    out.remove_prefix(end + 1);
  }
}

}  // namespace

DesktopSource* ConnectedDesktop() { return desktop.get(); }

const char* ConnectToDesktop() { return desktop != nullptr ? nullptr : problem.c_str(); }

void CheckReport(SourceOpening opening) {
  // These four are made on the first call and serve every later input. The real streams must be
  // duplicated before the first dup2 below replaces them.
  static const int out = MemoryFile("standard output");
  static const int err = MemoryFile("standard error");
  static const int real_out = dup(STDOUT_FILENO);
  static const int real_err = dup(STDERR_FILENO);
  desktop = std::move(opening.source);
  problem = std::move(opening.problem);
  Empty(out);
  Empty(err);
  // Text still buffered for the real streams would otherwise be written to the memory files and be
  // taken for the program's.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // The stream's error flag outlasts a run, so one set during an earlier input would still be
  // there.
  std::clearerr(stdout);
  const int status = windows_list_main();
  // Again before the descriptors change back, or the end of the report would go to the real
  // output.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(real_out, STDOUT_FILENO);
  dup2(real_err, STDERR_FILENO);
  desktop.reset();
  const std::string said = Contents(out), complained = Contents(err);
  // Any byte on standard error makes this a failure, whatever the status; CheckFailure then
  // requires status 1 and no report.
  if (!complained.empty()) return CheckFailure(status, said, complained);
  CheckReportLines(status, said);
}

void Broken(const char* promise, std::string_view bytes) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  // The mask keeps a negative char to two digits: -1 prints as ff, not ffffffff.
  for (const char c : bytes.substr(0, 600)) std::fprintf(stderr, "%02x", c & 0xFF);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Decodes each sequence to its code point and then checks the value. E2 82 AC gives 2, then 0x82,
// then 0x20AC, which is above the 0x800 that three bytes must reach.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0, smallest = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2, code = byte & 0x1F, smallest = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, code = byte & 0x0F, smallest = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4, code = byte & 0x07, smallest = 0x10000;
    } else {
      // A continuation byte with no lead byte before it, or a byte from 0xF8 up.
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the last code point,
    // and surrogates.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

int PeerSaying(const std::uint8_t* data, std::size_t size, int& far_end) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  // Nobody reads yet, so a blocking send of too much would hang. A partial send counts as failure.
  if (size > 0 && send(ends[0], data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  // Closes one direction only: the reader gets the input and then the end, and can still write.
  shutdown(ends[0], SHUT_WR);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  far_end = ends[0];
  return ends[1];
}
