// The Wayland conversation: a compositor on the other end of a socket pair
// says the input (events in the wire format) and nothing more; the real code
// connects, reads the globals and the wlroots window list, or COSMIC's or
// KWin's where that is offered instead, and the program reports what it learnt.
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
  int compositor = -1;
  const int fd = PeerSaying(data, size, compositor);
  if (fd < 0) return 0;
  SourceOpening opening = Converse(fd);  // the display closes its end
  close(compositor);
  CheckReport(std::move(opening));
  return 0;
}
