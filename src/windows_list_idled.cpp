// windows-list-idled: the companion that knows how long ago the last input
// was on a Wayland desktop whose compositor only notifies (wlroots, KWin).
//
// Connected to the display in WAYLAND_DISPLAY, it keeps one idle notification
// per seat and answers windows-list on a socket of its own (see
// companion_socket.hpp). Where KWin grants it its window list, it keeps that
// too, so that a snapshot costs KWin no connection of its own. Between events
// it sleeps in poll: nothing wakes it while nothing happens. It ends when the
// compositor goes away, and on SIGTERM, SIGINT or SIGHUP, removing its socket.
// A second start for the same display ends at once, quietly, with status 0; a
// desktop without an idle protocol, or no display, is one line on standard
// error and status 1.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot_clock.hpp"
#include "companion_listener.hpp"
#include "companion_socket.hpp"
#include "idle_protocols.hpp"
#include "idle_watch.hpp"
#include "kwin_wayland_source.hpp"
#include "plasma_window_tracker.hpp"
#include "wayland_display.hpp"

namespace {

int Fail(const std::string& problem) {
  std::fprintf(stderr, "windows-list-idled: %s\n", problem.c_str());
  return 1;
}

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The autostart entry starts the companion in X11 sessions too, where it has
// nothing to do: the line says so rather than sound like a fault.
std::string WithoutWayland() {
  if (IsSet("DISPLAY")) {
    return "not needed in an X11 session (DISPLAY is set, WAYLAND_DISPLAY is not): windows-list "
           "asks the X server for the idle time itself";
  }
  return "no Wayland display: WAYLAND_DISPLAY is not set; start windows-list-idled inside the "
         "desktop session (KDE Plasma, COSMIC, sway, Hyprland, river, labwc, Wayfire)";
}

std::string NoIdleProtocol(const std::string& name) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop != nullptr && std::strstr(desktop, "GNOME") != nullptr) {
    return "not needed on GNOME Shell: windows-list asks GNOME Shell for the idle time itself";
  }
  return "the Wayland desktop \"" + name +
         "\" offers no idle notification (ext_idle_notifier_v1, org_kde_kwin_idle)";
}

// The signals that end the companion, read from a descriptor in the poll
// rather than handled: the socket is removed on the way out of main.
int EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

// The connection's events go to whoever follows them.
class CompanionEvents final : public EventHandler {
 public:
  CompanionEvents(IdleWatch& watch, PlasmaWindowTracker* windows)
      : watch_(watch), windows_(windows) {}
  void OnEvent(EventReader& event) override {
    watch_.OnEvent(event);
    if (windows_ != nullptr) windows_->OnEvent(event);
  }

 private:
  IdleWatch& watch_;
  PlasmaWindowTracker* windows_;
};

std::string RowsOf(const std::vector<Toplevel>& toplevels) {
  std::vector<CompanionWindow> windows;
  for (const Toplevel& toplevel : toplevels) windows.push_back({toplevel.title, toplevel.front});
  return CompanionRows(windows);
}

// Answers every connection waiting with the idle time and the window list,
// brought up to date with KWin once for all of them.
void AnswerWithWindows(CompanionListener& listener, WaylandDisplay& display,
                       PlasmaWindowTracker& windows, CompanionEvents& events,
                       std::uint64_t idle_ms) {
  const std::vector<int> clients = listener.AcceptWaiting();
  if (clients.empty()) return;
  const Deadline deadline(kDesktopAnswerMs);
  // The first words go at once: a client waits only briefly for a companion that says nothing.
  const std::string head = CompanionAnswer(idle_ms) + std::string(kCompanionWindowsFollow);
  for (const int client : clients) SendWhole(client, head, deadline);
  display.SetDeadline(deadline);
  std::vector<Toplevel> rows;
  const std::string body = windows.Refresh(display, events, rows)
                               ? RowsOf(rows)
                               : std::string(kCompanionRowsUnavailable);
  for (const int client : clients) {
    SendWhole(client, body, deadline);
    close(client);
  }
}

}  // namespace

int main() {
  const int ending = EndingSignals();
  if (ending < 0) return Fail("cannot watch for signals");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return Fail(WithoutWayland());
  std::string problem;
  // Only connecting and the first round trip keep to a deadline; after that
  // the companion waits on the connection itself.
  namespace ip = idle_protocols;
  std::unique_ptr<WaylandDisplay> display = WaylandDisplay::Connect(
      name, Deadline(kDesktopAnswerMs),
      {ip::kSeat, ip::kExtNotifier, ip::kKdeIdle, kPlasmaWindowManagement}, problem);
  if (display == nullptr) return Fail(problem);
  IdleWatch watch(BootMilliseconds);
  if (IdleWatch::Choose(*display) == IdleWatch::Protocol::kNone) return Fail(NoIdleProtocol(name));

  CompanionListener::Outcome outcome;
  std::unique_ptr<CompanionListener> listener =
      CompanionListener::Open(CompanionSocketPath(name), outcome, problem);
  if (outcome == CompanionListener::Outcome::kAlreadyRunning) return 0;
  if (listener == nullptr) return Fail(problem);
  // The notifications count from now: one round trip makes sure they exist.
  const bool watching = watch.Start(*display);
  const std::unique_ptr<PlasmaWindowTracker> windows = PlasmaWindowTracker::Start(*display);
  CompanionEvents events(watch, windows.get());
  if (!watching || !display->RoundTrip(events)) {
    return Fail(std::string("the Wayland display \"") + name + "\" did not answer");
  }

  pollfd waits[] = {{display->fd(), POLLIN, 0}, {listener->fd(), POLLIN, 0}, {ending, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 3, -1) < 0) continue;  // EINTR
    // Seats may come and go; a connection that fails means the compositor is gone.
    if (waits[0].revents != 0 &&
        (!display->ReadAvailable(events) || !watch.FollowSeats(*display))) {
      return 0;
    }
    if (waits[1].revents != 0) {
      const std::uint64_t idle_ms = watch.IdleMs(BootMilliseconds());
      if (windows == nullptr) {
        listener->AnswerWaiting(idle_ms);
      } else {
        AnswerWithWindows(*listener, *display, *windows, events, idle_ms);
      }
    }
    if (waits[2].revents != 0) return 0;
  }
}
