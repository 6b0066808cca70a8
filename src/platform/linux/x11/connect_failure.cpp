/*
 * Turns a failed X connection into one line that tells the user what to do. While a RefusalCapture
 * exists, what its thread passes to write for standard error lands in its buffer instead.
 * X11ConnectProblem takes such text as `refusal` and ranks it above the xcb error code.
 */
#include "connect_failure.hpp"

#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>

namespace {

// Per thread, so other threads' standard error output still goes out during a capture.
thread_local RefusalCapture* capture = nullptr;

// The server's text, on one line: control characters as spaces, spaces
// at either end dropped.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and turn
    // into spaces.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    line += control ? ' ' : c;
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

const char kInsideSession[] = "run windows-list inside the desktop session";

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

// Every write of the program and its libraries comes here (--wrap=write).
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (fd != STDERR_FILENO || capture == nullptr) return __real_write(fd, data, size);
  capture->Keep(static_cast<const char*>(data), size);
  // Reports the full size even when Keep cut the text, so the caller sees no short write to retry.
  return static_cast<ssize_t>(size);
}

RefusalCapture::RefusalCapture() { capture = this; }

RefusalCapture::~RefusalCapture() { capture = nullptr; }

void RefusalCapture::Keep(const char* data, std::size_t size) {
  // size_ never passes sizeof text_, so the subtraction cannot wrap; once the buffer is full,
  // taken is 0.
  const std::size_t taken = std::min(size, sizeof text_ - size_);
  std::copy(data, data + taken, text_ + size_);
  size_ += taken;
}

std::string X11ConnectProblem(const std::string& display, int xcb_error,
                              const std::string& refusal) {
  if (display.empty()) {
    return std::string("no desktop to ask: neither WAYLAND_DISPLAY nor DISPLAY is set; ") +
           kInsideSession;
  }
  const std::string head = "cannot open display \"" + display + "\": ";
  const std::string reason = OneLine(refusal);
  // Text of only blanks or control characters counts as no refusal, and the error code decides.
  if (!reason.empty()) {
    return head + "the X server refused the connection (" + reason +
           "); run windows-list as the user of that desktop session, with XAUTHORITY naming "
           "the session's authority file";
  }
  switch (xcb_error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
      return head + "not an X display name (such as \":0\"); " + kInsideSession;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return head + "the X server has no such screen; " + kInsideSession;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return head + "out of memory";
    default:
      return head + "no X server answers there; " + kInsideSession;
  }
}
