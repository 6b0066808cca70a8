// Which desktop the program asks, chosen once at start.
//
// A Wayland session (WAYLAND_DISPLAY set) is asked in its own way: the
// companion windows-list-idled first, whose answer is the whole snapshot where
// it keeps the window list (on KWin, which grants it that); else the first
// window list of kWaylandSources that the compositor offers, else KWin or
// GNOME Shell over D-Bus. It never falls back to Xwayland: a report of only the X11
// windows would look complete and be wrong. Without WAYLAND_DISPLAY the X11
// desktop in DISPLAY is asked.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "companion_query.hpp"
#include "cosmic_source.hpp"
#include "desktop_connection.hpp"
#include "deadline.hpp"
#include "desktop_session.hpp"
#include "gnome_source.hpp"
#include "kwin_source.hpp"
#include "kwin_wayland_source.hpp"
#include "session_bus.hpp"
#include "standard_streams.hpp"
#include "wayland_display.hpp"
#include "wlroots_source.hpp"
#include "x11_source.hpp"

namespace {

std::unique_ptr<DesktopSource> connected;

// A global a window list needs, from the first version that serves it.
struct NeededGlobal {
  std::string_view interface;  // empty: none
  std::uint32_t min_version = 1;
};

// A Wayland desktop's own window list, recognised by the globals it offers.
struct WaylandSource {
  std::array<NeededGlobal, 2> globals;  // every one offered
  SourceOpening (*open)(WaylandDisplay& display);
};

// Tried in this order; the first whose globals are all offered reads the list.
// The wlroots list tells the window in front itself; COSMIC's needs a second
// protocol for it. None of these desktops tells the idle time itself: they
// offer ext_idle_notifier_v1, which only a program that is already running
// (the companion windows-list-idled) can turn into an idle time.
constexpr WaylandSource kWaylandSources[] = {
    {{{{kForeignToplevelManager}}}, OpenWlrootsDesktop},
    {{{{kExtToplevelList}, {kCosmicToplevelInfo, kCosmicToplevelInfoMinVersion}}},
     OpenCosmicDesktop},
    // Only where KWin grants it to the program (else it is not offered).
    {{{{kPlasmaWindowManagement, kPlasmaWindowManagementMinVersion}}}, OpenKWinWaylandDesktop},
};

// A desktop with none of the lists above, and none on the session bus either,
// may still be known by a global it offers: then the one line says what to
// switch on, rather than only that there is nothing to read.
struct KnownDesktop {
  std::string_view global;
  std::string_view advice;  // follows the line that says what is missing, after ": "
};
constexpr KnownDesktop kKnownDesktops[] = {
    // Mir has the wlroots list but serves it only when told to; Mir 2.25 and
    // later can serve the bare ext list the same way.
    {"mir_shell_v1",
     "start Mir with --add-wayland-extensions=zwlr_foreign_toplevel_manager_v1 (or put "
     "add-wayland-extensions=zwlr_foreign_toplevel_manager_v1 in its .config file)"},
    // Wayfire's wayfire-shell plugin (on by default, and what its panel needs).
    {"zwf_shell_manager_v2",
     "add foreign-toplevel to \"plugins\" in the [core] section of wayfire.ini"},
    // Reached only below kCosmicToplevelInfoMinVersion, or without the ext list.
    {kCosmicToplevelInfo,
     "update COSMIC: windows-list reads zcosmic_toplevel_info_v1 from version 2"},
};

// The globals a connection keeps: those the two tables above look for.
std::vector<std::string_view> GlobalsWanted() {
  std::vector<std::string_view> wanted;
  for (const WaylandSource& source : kWaylandSources) {
    for (const NeededGlobal& global : source.globals) {
      if (!global.interface.empty()) wanted.push_back(global.interface);
    }
  }
  for (const KnownDesktop& known : kKnownDesktops) wanted.push_back(known.global);
  return wanted;
}

bool OffersAll(const WaylandDisplay& display, const WaylandSource& source) {
  for (const NeededGlobal& needed : source.globals) {
    if (needed.interface.empty()) continue;
    const WaylandDisplay::Global* offered = display.FindGlobal(needed.interface);
    if (offered == nullptr || offered->version < needed.min_version) return false;
  }
  return true;
}

SourceOpening WithCompanion(std::unique_ptr<CompanionQuery> companion, SourceOpening opening) {
  opening.source = WithCompanionIdle(std::move(opening.source), std::move(companion));
  return opening;
}

// Desktops that answer over D-Bus, in the order they are tried.
SourceOpening OpenDesktopOnBus(const Deadline& deadline,
                               std::unique_ptr<CompanionQuery> companion) {
  std::string problem;
  std::unique_ptr<SessionBus> bus = SessionBus::Open(deadline, problem);
  if (bus == nullptr) {
    return problem.empty() ? SourceOpening::NotThisDesktop() : SourceOpening::Failed(problem);
  }
  // Both questions travel together: one round trip.
  const PendingReply kwin = bus->SendHasOwner("org.kde.KWin");
  const PendingReply gnome = bus->SendHasOwner("org.gnome.Shell");
  if (bus->WaitHasOwner(kwin)) return WithCompanion(std::move(companion), OpenKWinDesktop(*bus));
  if (bus->WaitHasOwner(gnome)) return OpenGnomeDesktop(*bus);
  return SourceOpening::NotThisDesktop();
}

// The list of wayland-protocols alone tells no window's state: a report from
// it would never mark a window, look complete, and mislead the tracker.
std::string NoWindowList(const std::string& display_name, bool bare_list, std::string_view advice) {
  std::string line = "the Wayland desktop \"" + display_name + "\" ";
  line += bare_list ? "offers only ext_foreign_toplevel_list_v1, a window list that does not "
                      "tell which window is in front"
                    : "offers no window list that windows-list can read";
  if (!advice.empty()) line.append(": ").append(advice);
  return line;
}

SourceOpening OpenWaylandDesktop(const std::string& display_name, const Deadline& deadline) {
  auto companion = std::make_unique<CompanionQuery>(display_name);
  if (companion->OffersWindows()) {
    SourceOpening opening = companion->ReadWindows(deadline, display_name);
    if (opening.source != nullptr || !opening.problem.empty()) return opening;
  }
  std::string problem;
  std::unique_ptr<WaylandDisplay> display =
      WaylandDisplay::Connect(display_name, deadline, GlobalsWanted(), problem);
  if (display == nullptr) return SourceOpening::Failed(problem);
  for (const WaylandSource& source : kWaylandSources) {
    if (!OffersAll(*display, source)) continue;
    return WithCompanion(std::move(companion), source.open(*display));
  }
  const bool bare_list = display->FindGlobal(kExtToplevelList) != nullptr;
  std::string_view advice;
  for (const KnownDesktop& known : kKnownDesktops) {
    if (display->FindGlobal(known.global) != nullptr) {
      advice = known.advice;
      break;
    }
  }
  display.reset();  // the rest is asked over D-Bus
  SourceOpening opening = OpenDesktopOnBus(deadline, std::move(companion));
  if (opening.source == nullptr && opening.problem.empty()) {
    opening.problem = NoWindowList(display_name, bare_list, advice);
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
