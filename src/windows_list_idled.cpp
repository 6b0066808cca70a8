// windows-list-idled: the companion that knows how long ago the last input
// was on a Wayland desktop whose compositor only notifies (wlroots, KWin,
// COSMIC), and that keeps the window list where the desktop lets a client that
// stays follow it (KWin, GNOME Shell with windows-list's extension), so that a
// snapshot costs the desktop no connection of its own.
//
// Connected to the display in WAYLAND_DISPLAY, it keeps one idle notification
// per seat; on GNOME Shell, which offers none, it follows the shell over the
// session bus instead (shell_follower.hpp). It answers windows-list on a
// socket of its own (see companion_socket.hpp). Between events it sleeps in
// poll: nothing wakes it while nothing happens. A desktop that is there but
// does not answer yet at its start is waited for, up to a minute; one that
// goes away, for up to 10 s to come back. It ends when the desktop is gone,
// and on SIGTERM, SIGINT or SIGHUP, removing its socket. A second start for
// the same display ends at once, quietly, with status 0; a desktop without an
// idle protocol, or no display, is one line on standard error and status 1.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot_clock.hpp"
#include "companion_desktop.hpp"
#include "companion_listener.hpp"
#include "companion_socket.hpp"
#include "shell_follower.hpp"
#include "wayland_companion.hpp"

namespace {

// How long the first words wait for the desktop: well inside what windows-list
// waits for them (kCompanionWaitMs), and many times a desktop's round trip.
constexpr int kFirstWordsMs = 50;

// How long a desktop that went away may take to come back on the same display:
// Plasma's kwin_wayland_wrapper starts a crashed KWin again within a second or
// two (KWin's own start included), on the socket the wrapper kept. A session
// that is over keeps the companion no longer than this.
constexpr int kComeBackMs = 10000;
constexpr int kTryAgainEveryMs = 250;

void Say(const std::string& what) {
  std::fprintf(stderr, "windows-list-idled: %s\n", what.c_str());
}

int Fail(const std::string& problem) {
  Say(problem);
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
         "desktop session (KDE Plasma, GNOME Shell, COSMIC, sway, Hyprland, niri, river, labwc, "
         "Wayfire)";
}

std::string DesktopName(const std::string& name) { return "the Wayland desktop \"" + name + "\""; }

std::string NoIdleProtocol(const std::string& name) {
  return DesktopName(name) +
         " offers no idle notification (ext_idle_notifier_v1, org_kde_kwin_idle)";
}

// Why there is no desktop to follow.
enum class NoDesktop {
  kNothingToFollow,  // it answered: it offers no idle notification, and is no GNOME Shell
  kSilent,           // it is there but said nothing in time: still starting, or standing still
  kUnreachable,      // no compositor at that display, or it broke the connection
};

// The compositor's own idle notifications where it offers them; GNOME Shell
// offers none and is followed over the session bus. Null with `problem` and
// `why` when there is nothing to follow.
std::unique_ptr<CompanionDesktop> OpenDesktop(const std::string& name, std::string& problem,
                                              NoDesktop& why) {
  problem.clear();
  bool silent = false;
  std::unique_ptr<CompanionDesktop> desktop = WaylandCompanion::Open(name, problem, silent);
  if (desktop == nullptr && problem.empty()) desktop = ShellFollower::Open(problem, silent);
  if (desktop == nullptr && problem.empty()) {
    problem = NoIdleProtocol(name);
    why = NoDesktop::kNothingToFollow;
  } else {
    why = silent ? NoDesktop::kSilent : NoDesktop::kUnreachable;
  }
  return desktop;
}

// Whole seconds and tenths since `since`, as "8.4".
std::string SecondsSince(std::chrono::steady_clock::time_point since) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - since)
                          .count() /
                      100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Waits `ms` before the next try, turning windows-list away meanwhile (it then
// asks the desktop itself); false when a signal says to end.
bool PauseBeforeTrying(int ms, CompanionListener* listener, int ending) {
  pollfd waits[] = {{ending, POLLIN, 0}, {listener != nullptr ? listener->fd() : -1, POLLIN, 0}};
  const Deadline next(ms);
  while (!next.Passed()) {
    if (poll(waits, 2, next.LeftMs()) <= 0) continue;
    if (waits[0].revents != 0) return false;
    if (waits[1].revents != 0 && listener != nullptr) listener->TurnAwayWaiting();
  }
  return true;
}

// At its start a desktop that is there but does not answer yet is waited for:
// a compositor is at its busiest when it starts the session's programs, the
// companion among them (Hyprland on a slow machine says nothing for 5 to 10 s
// after its start event), and a slow login is slower still. A session that
// is over has no compositor left to connect to, and ends the wait at once; one
// that stands still keeps the companion no longer than this. Meanwhile there
// is no socket, and windows-list asks the desktop itself.
constexpr int kStartUpMs = 60000;

// Null when the desktop cannot be followed (`problem` says why) or a signal
// said to end (`told_to_end`).
std::unique_ptr<CompanionDesktop> OpenAtStart(const std::string& name, int ending,
                                              bool& told_to_end, std::string& problem) {
  const auto started = std::chrono::steady_clock::now();
  const Deadline give_up(kStartUpMs);
  for (bool waited = false;; waited = true) {
    NoDesktop why = NoDesktop::kUnreachable;
    std::unique_ptr<CompanionDesktop> desktop = OpenDesktop(name, problem, why);
    if (desktop != nullptr && waited) {
      Say(DesktopName(name) + " answered " + SecondsSince(started) +
          " s after the companion started: following it");
    }
    if (desktop != nullptr || why != NoDesktop::kSilent) return desktop;
    if (give_up.Passed()) {
      problem += ", nor in " + std::to_string(kStartUpMs / 1000) + " s of trying again";
      return nullptr;
    }
    if (!PauseBeforeTrying(std::min(kTryAgainEveryMs, give_up.LeftMs()), nullptr, ending)) {
      told_to_end = true;
      return nullptr;
    }
  }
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

// Answers every connection waiting with the idle time and, where the desktop's
// window list is kept, the rows, brought up to date with the desktop once for
// all of them. The first words wait for the desktop's answer only briefly (a
// client waits only briefly for a companion that says nothing): where it has
// answered, the idle time is the desktop's word as of the question too, input
// of a moment ago included.
void Answer(CompanionListener& listener, CompanionDesktop& desktop) {
  if (!desktop.KeepsWindows()) return listener.AnswerWaiting(desktop.IdleMs(BootMilliseconds()));
  const std::vector<int> clients = listener.AcceptWaiting();
  if (clients.empty()) return;
  const Deadline sending(kDesktopAnswerMs);
  std::vector<CompanionWindow> rows;
  WindowsRead read = desktop.Windows(Deadline(kFirstWordsMs), rows);
  const std::string head =
      CompanionAnswer(desktop.IdleMs(BootMilliseconds())) + std::string(kCompanionWindowsFollow);
  for (const int client : clients) SendWhole(client, head, sending);
  if (read == WindowsRead::kAsLastTold) {
    read = desktop.Windows(Deadline(kDesktopStallMs - kFirstWordsMs), rows);
  }
  const std::string body = read != WindowsRead::kUnavailable
                               ? CompanionRows(rows)
                               : std::string(kCompanionRowsUnavailable);
  for (const int client : clients) {
    SendWhole(client, body, sending);
    close(client);
  }
}

enum class Ending { kToldTo, kDesktopGone };

// Follows the desktop and answers windows-list until the desktop goes away or
// a signal says to end.
Ending Serve(CompanionListener& listener, CompanionDesktop& desktop, int ending) {
  pollfd waits[] = {{desktop.fd(), POLLIN, 0}, {listener.fd(), POLLIN, 0}, {ending, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 3, -1) < 0) continue;  // EINTR
    if (waits[0].revents != 0 && !desktop.ReadAvailable()) return Ending::kDesktopGone;
    if (waits[1].revents != 0) Answer(listener, desktop);
    if (waits[2].revents != 0) return Ending::kToldTo;
  }
}

// Tries the display again until the desktop is back, for at most kComeBackMs.
// Meanwhile windows-list is answered nothing, and asks the desktop itself.
// Null when it did not come back (`problem` says why) or a signal said to end.
std::unique_ptr<CompanionDesktop> AwaitDesktop(const std::string& name, CompanionListener& listener,
                                               int ending, bool& told_to_end,
                                               std::string& problem) {
  const Deadline give_up(kComeBackMs);
  for (;;) {
    // A desktop that is back but offers nothing to follow yet may still be
    // starting (GNOME Shell's display comes before its idle monitor).
    NoDesktop why = NoDesktop::kUnreachable;
    std::unique_ptr<CompanionDesktop> desktop = OpenDesktop(name, problem, why);
    if (desktop != nullptr) return desktop;
    if (give_up.Passed()) {
      problem = why == NoDesktop::kNothingToFollow
                    ? "came back with nothing to follow (no idle notification, no GNOME Shell)"
                    : "did not come back within " + std::to_string(kComeBackMs / 1000) + " s";
      return nullptr;
    }
    if (!PauseBeforeTrying(std::min(kTryAgainEveryMs, give_up.LeftMs()), &listener, ending)) {
      told_to_end = true;
      return nullptr;
    }
  }
}

}  // namespace

int main() {
  const int ending = EndingSignals();
  if (ending < 0) return Fail("cannot watch for signals");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return Fail(WithoutWayland());
  std::string problem;
  bool told_to_end = false;
  std::unique_ptr<CompanionDesktop> desktop = OpenAtStart(name, ending, told_to_end, problem);
  if (told_to_end) return 0;
  if (desktop == nullptr) return Fail(problem);

  CompanionListener::Outcome outcome;
  std::unique_ptr<CompanionListener> listener =
      CompanionListener::Open(CompanionSocketPath(name), outcome, problem);
  if (outcome == CompanionListener::Outcome::kAlreadyRunning) return 0;
  if (listener == nullptr) return Fail(problem);

  // The socket and its lock stay through a restart of the desktop: no second
  // companion takes the display over meanwhile.
  while (Serve(*listener, *desktop, ending) == Ending::kDesktopGone) {
    desktop.reset();
    const auto went = std::chrono::steady_clock::now();
    desktop = AwaitDesktop(name, *listener, ending, told_to_end, problem);
    if (told_to_end) return 0;
    if (desktop == nullptr) {
      Say(DesktopName(name) + " went away and " + problem + ": ending");
      return 0;
    }
    Say(DesktopName(name) + " went away and came back " + SecondsSince(went) +
        " s later: following it again");
  }
  return 0;
}
