// Which desktop the program asks, chosen once at start.
//
// A Wayland session (WAYLAND_DISPLAY set) is asked in its own way: the wlroots
// foreign-toplevel protocol where the compositor offers it, else KWin or GNOME
// Shell over D-Bus. It never falls back to Xwayland: a report of only the X11
// windows would look complete and be wrong. Without WAYLAND_DISPLAY the X11
// desktop in DISPLAY is asked.
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "companion_query.hpp"
#include "desktop_connection.hpp"
#include "deadline.hpp"
#include "desktop_session.hpp"
#include "gnome_source.hpp"
#include "kwin_wayland_source.hpp"
#include "kwin_source.hpp"
#include "session_bus.hpp"
#include "standard_streams.hpp"
#include "wayland_display.hpp"
#include "wlroots_source.hpp"
#include "x11_source.hpp"

namespace {

std::unique_ptr<DesktopSource> connected;

// Where the desktop itself tells no idle time (wlroots, KWin), the companion
// windows-list-idled may know it: asked before the window list is read, its
// answer is read after.
SourceOpening WithCompanion(std::unique_ptr<CompanionQuery> companion, SourceOpening opening) {
  opening.source = WithCompanionIdle(std::move(opening.source), std::move(companion));
  return opening;
}

// Desktops that answer over D-Bus, in the order they are tried.
SourceOpening OpenDesktopOnBus(const std::string& display_name, const Deadline& deadline) {
  std::string problem;
  std::unique_ptr<SessionBus> bus = SessionBus::Open(deadline, problem);
  if (bus == nullptr) {
    return problem.empty() ? SourceOpening::NotThisDesktop() : SourceOpening::Failed(problem);
  }
  // Both questions travel together: one round trip.
  const PendingReply kwin = bus->SendHasOwner("org.kde.KWin");
  const PendingReply gnome = bus->SendHasOwner("org.gnome.Shell");
  if (bus->WaitHasOwner(kwin)) {
    auto companion = std::make_unique<CompanionQuery>(display_name);
    return WithCompanion(std::move(companion), OpenKWinDesktop(*bus));
  }
  if (bus->WaitHasOwner(gnome)) return OpenGnomeDesktop(*bus);
  return SourceOpening::NotThisDesktop();
}

SourceOpening OpenWaylandDesktop(const std::string& display_name, const Deadline& deadline) {
  std::string problem;
  std::unique_ptr<WaylandDisplay> display = WaylandDisplay::Connect(
      display_name, deadline, {kForeignToplevelManager, kPlasmaWindowManagement}, problem);
  if (display == nullptr) return SourceOpening::Failed(problem);
  if (display->FindGlobal(kPlasmaWindowManagement) != nullptr) {
    auto companion = std::make_unique<CompanionQuery>(display_name);
    SourceOpening opening = OpenKWinWaylandDesktop(*display);
    if (opening.source != nullptr || !opening.problem.empty()) {
      return WithCompanion(std::move(companion), std::move(opening));
    }
  }
  if (display->FindGlobal(kForeignToplevelManager) != nullptr) {
    auto companion = std::make_unique<CompanionQuery>(display_name);
    return WithCompanion(std::move(companion), OpenWlrootsDesktop(*display));
  }
  display.reset();  // the rest is asked over D-Bus
  SourceOpening opening = OpenDesktopOnBus(display_name, deadline);
  if (opening.source == nullptr && opening.problem.empty()) {
    opening.problem = "the Wayland desktop \"" + display_name +
                      "\" offers no window list that windows-list can read";
  }
  return opening;
}

}  // namespace

DesktopSource* ConnectedDesktop() { return connected.get(); }

// The whole snapshot is taken here, within one deadline: once the report has
// begun, nothing is left to wait for and nothing can fail half-way.
const char* ConnectToDesktop() {
  // Before any connection exists, so that none can take descriptor 1.
  PrepareStandardStreams();
  connected.reset();
  const Deadline deadline(kDesktopAnswerMs);
  static std::string problem;
  try {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    SourceOpening opening = (wayland != nullptr && *wayland != '\0')
                                ? OpenWaylandDesktop(wayland, deadline)
                                : OpenX11Desktop(deadline);
    connected = std::move(opening.source);
    problem = std::move(opening.problem);
  } catch (const std::bad_alloc&) {
    // Whatever a desktop sends, memory running out is one more reason the
    // snapshot cannot be taken, not a crash. Everything built so far is gone.
    connected.reset();
    return "out of memory while reading the desktop";
  }
  return connected != nullptr ? nullptr : problem.c_str();
}
