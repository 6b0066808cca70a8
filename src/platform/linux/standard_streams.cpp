#include "standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", O_RDONLY);  // takes the lowest free number: fd
    if (opened != fd && opened >= 0) close(opened);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // The report's buffer, given before the desktop is read. Allocated by the
  // first line instead, it came after a snapshot had freed thousands of small
  // replies, and malloc sorted them all first: with 1,000 windows a twentieth
  // of the run's instructions.
  static bool buffered = false;
  static char report_buffer[BUFSIZ];
  if (!buffered) std::setvbuf(stdout, report_buffer, _IOFBF, sizeof report_buffer);
  buffered = true;
}
