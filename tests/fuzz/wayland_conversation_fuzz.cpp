// The Wayland conversation: a compositor on the other end of a socket pair
// says the input (events in the wire format) and nothing more; the real code
// connects, reads the globals and the wlroots window list, or COSMIC's or
// KWin's where that is offered instead, and the program reports what it learnt.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "cosmic_source.hpp"
#include "deadline.hpp"
#include "kwin_wayland_source.hpp"
#include "report_check.hpp"
#include "wayland_display.hpp"
#include "wlroots_source.hpp"

namespace {

SourceOpening Converse(int fd) {
  std::string problem;
  auto display = WaylandDisplay::Open(
      fd, "fuzz", Deadline(kDesktopAnswerMs),
      {kForeignToplevelManager, kExtToplevelList, kCosmicToplevelInfo, kPlasmaWindowManagement},
      problem);
  if (display == nullptr) return SourceOpening::Failed(problem);
  if (display->FindGlobal(kForeignToplevelManager) != nullptr) return OpenWlrootsDesktop(*display);
  SourceOpening cosmic = OpenCosmicDesktop(*display);
  if (cosmic.source != nullptr || !cosmic.problem.empty()) return cosmic;
  SourceOpening kwin = OpenKWinWaylandDesktop(*display);
  if (kwin.source == nullptr && kwin.problem.empty())
    return SourceOpening::Failed("no window list");
  return kwin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  // All of it at once (the inputs are smaller than the socket holds); its end
  // tells the program that the compositor has gone, so no run waits. What the
  // program sends stays unread in the socket, as with a compositor that stops
  // reading.
  if (size > 0 && send(ends[0], data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  shutdown(ends[0], SHUT_WR);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  SourceOpening opening = Converse(ends[1]);  // the display closes its end
  close(ends[0]);
  CheckReport(std::move(opening));
  return 0;
}
