// Why an X display could not be opened, as the one line the run prints.
//
// When the X server refuses a connection it says why in its reply, and
// libxcb writes that reason straight to standard error (write(2, ...)) and
// keeps nothing of it. The programs are linked with --wrap=write: while a
// RefusalCapture lives on a thread, what that thread writes to standard error
// is kept instead, so the reason becomes part of the run's own line and no
// library's text reaches standard error.
#pragma once

#include <cstddef>
#include <string>

class RefusalCapture {
 public:
  RefusalCapture();
  ~RefusalCapture();
  RefusalCapture(const RefusalCapture&) = delete;
  RefusalCapture& operator=(const RefusalCapture&) = delete;

  // What the thread wrote to standard error so far (its first 200 bytes).
  std::string Text() const { return std::string(text_, size_); }
  // Kept without allocating: a write never fails for want of memory.
  void Keep(const char* data, std::size_t size);

 private:
  char text_[200];
  std::size_t size_ = 0;
};

// The line for `display` (DISPLAY's value, empty when unset), given the error
// xcb_connection_has_error gave and the server's refusal, if any.
std::string X11ConnectProblem(const std::string& display, int xcb_error,
                              const std::string& refusal);
