#include "standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", O_RDONLY);  // takes the lowest free number: fd
    if (opened != fd && opened >= 0) close(opened);
  }
  std::signal(SIGPIPE, SIG_IGN);
}
