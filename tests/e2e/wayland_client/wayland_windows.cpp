// Native Wayland windows for the end-to-end tests and benchmarks on sway,
// KWin and GNOME Shell: titles chosen byte for byte, windows without a title
// or without content, windows coming and going, minimised and raised ones.
//
//   wayland-windows [TITLE | --untitled | --never-mapped TITLE | --many N]...
//       one window per argument, each drawn before the next is begun, so the
//       compositor has them in argument order; --untitled has no title,
//       --never-mapped has one but never any content, --many N makes N
//       windows titled "window 0" ... "window N-1"
//   wayland-windows --churn
//       opens, retitles and closes windows without pause, as the "churn"
//       command below, from the start
//
// "ready" comes once the windows are there (with --churn: once the first one
// is); then each line on standard input is a command, answered with one line:
//   open ID HEX [minimised|never-mapped]  a window titled with the hex-coded
//                                   bytes -> "opened ID" once it is drawn (never-mapped:
//                                   once the compositor knows its title)
//   close ID                        -> "closed ID"
//   retitle ID HEX                  -> "retitled ID" once the compositor has the title
//   minimise ID                     -> "minimised ID" once the compositor has the request
//   raise ID                        -> "armed ID" once this client has the keyboard
//                                   focus; then activates ID with the serial of the
//                                   next key press (GNOME Shell honours no other
//                                   raise) -> "raised ID" once ID has the focus
//   churn                           windows come and go until the next line
//                                   arrives -> "churned N"
//   stop                            that next line; does nothing itself
//   quit                            ends the run, as the end of input does
// Anything that cannot be done ends the run with status 2.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "display.hpp"
#include "raise.hpp"
#include "window.hpp"

namespace wayland_windows {
namespace {

std::map<std::string, std::unique_ptr<Window>> windows_by_id;
std::string unread_input;  // read from standard input, not yet run

std::unique_ptr<Window> OpenDrawn(const std::optional<std::string>& title) {
  auto window = std::make_unique<Window>(title, true);
  window->WaitUntilDrawn();
  return window;
}

std::unique_ptr<Window> OpenNeverMapped(const std::string& title) {
  auto window = std::make_unique<Window>(title, false);
  RoundTrip();  // the compositor knows its title
  return window;
}

std::vector<std::unique_ptr<Window>> OpenFromArguments(int argc, char** argv) {
  std::vector<std::unique_ptr<Window>> opened;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--untitled") {
      opened.push_back(OpenDrawn(std::nullopt));
    } else if (argument == "--never-mapped" && i + 1 < argc) {
      opened.push_back(OpenNeverMapped(argv[++i]));
    } else if (argument == "--many" && i + 1 < argc) {
      const int count = std::atoi(argv[++i]);
      for (int n = 0; n < count; ++n) opened.push_back(OpenDrawn("window " + std::to_string(n)));
    } else {
      opened.push_back(OpenDrawn(argument));
    }
  }
  return opened;
}

bool LineWaiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return unread_input.find('\n') != std::string::npos || poll(&in, 1, 0) > 0;
}

// Windows come and go without pause, each mapped before the next is begun, so
// that the compositor's list changes under every snapshot: windows just
// mapped and not yet drawn, retitled, gone right after being mapped, gone
// after a while.
void Churn(bool ready_after_first) {
  std::deque<std::unique_ptr<Window>> alive;
  unsigned made = 0;
  for (; made == 0 || !LineWaiting(); ++made) {
    alive.push_back(std::make_unique<Window>("churn " + std::to_string(made), true));
    alive.back()->WaitUntilMapped();
    if (made == 0 && ready_after_first) Answer("ready");
    if (alive.size() > 20) alive.pop_front();
    if (made % 3 == 0)
      alive[made % alive.size()]->Retitle("churn " + std::to_string(made) + " renamed");
    if (made % 2 == 0) alive.pop_back();
    wl_display_flush(display);
  }
  alive.clear();
  RoundTrip();
  Answer("churned " + std::to_string(made));
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

Window& Find(const std::string& id) {
  const auto found = windows_by_id.find(id);
  if (found == windows_by_id.end()) Fail("no window " + id);
  return *found->second;
}

void Open(const std::string& id, const std::string& hex, const std::string& how) {
  if (how != "" && how != "minimised" && how != "never-mapped") Fail("cannot open a window " + how);
  const std::string title = FromHex(hex);
  auto& slot = windows_by_id[id];
  slot = how == "never-mapped" ? OpenNeverMapped(title) : OpenDrawn(title);
  if (how == "minimised") slot->Minimise();
  Answer("opened " + id);
}

void Close(const std::string& id) {
  if (windows_by_id.erase(id) == 0) Fail("no window " + id);
  RoundTrip();
  Answer("closed " + id);
}

void Retitle(const std::string& id, const std::string& hex) {
  Find(id).Retitle(FromHex(hex));
  RoundTrip();
  Answer("retitled " + id);
}

void Minimise(const std::string& id) {
  Find(id).Minimise();
  RoundTrip();
  Answer("minimised " + id);
}

void Raise(const std::string& id) {
  RaiseAfterKeyPress(Find(id), [&] { Answer("armed " + id); });
  Answer("raised " + id);
}

void RunCommand(const std::string& line) {
  std::istringstream words(line);
  std::string command, id, hex, how;
  words >> command >> id >> hex >> how;
  if (command == "open") {
    Open(id, hex, how);
  } else if (command == "close") {
    Close(id);
  } else if (command == "retitle") {
    Retitle(id, hex);
  } else if (command == "minimise") {
    Minimise(id);
  } else if (command == "raise") {
    Raise(id);
  } else if (command == "churn") {
    Churn(false);
  } else if (command != "stop") {
    Fail("unknown command: " + line);
  }
}

// Commands as they come, while the compositor's own requests are answered
// meanwhile: a ping left unanswered brings up a "not responding" dialog.
void ServeCommands() {
  for (;;) {
    for (std::size_t end; (end = unread_input.find('\n')) != std::string::npos;) {
      const std::string line = unread_input.substr(0, end);
      unread_input.erase(0, end + 1);
      if (line == "quit") return;
      RunCommand(line);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) Fail("poll failed");
    if (fds[0].revents != 0) {
      char chunk[4096];
      const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) return;
      unread_input.append(chunk, static_cast<std::size_t>(got));
    }
    if (fds[1].revents != 0) Dispatch(0);
  }
}

// The windows of the arguments stay until the commands have been served.
void Run(int argc, char** argv) {
  const bool churn = argc == 2 && std::string(argv[1]) == "--churn";
  const auto opened =
      churn ? std::vector<std::unique_ptr<Window>>() : OpenFromArguments(argc, argv);
  if (churn) {
    Churn(true);
  } else {
    Answer("ready");
  }
  ServeCommands();
  windows_by_id.clear();
}

}  // namespace
}  // namespace wayland_windows

int main(int argc, char** argv) {
  wayland_windows::Connect();
  wayland_windows::TrackKeyboard();
  wayland_windows::RoundTrip();  // the seat's keyboard, if it has one
  wayland_windows::Run(argc, argv);
  wl_display_roundtrip(wayland_windows::display);  // the compositor saw every window go
  wl_display_disconnect(wayland_windows::display);
  return 0;
}
