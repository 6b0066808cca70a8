#include "x11_session.hpp"

#include <netinet/in.h>
#include <resolv.h>
#include <xcb/xcbext.h>

#include "builtin_name_services.hpp"
#include "connect_failure.hpp"
#include "display_names.hpp"
#include "socket_alarm.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

X11Session session;

const char* DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

const char* CannotOpen(int xcb_error, const std::string& refusal) {
  static std::string message;
  message = X11ConnectProblem(DisplayName(), xcb_error, refusal);
  return message.c_str();
}

// The C library's DNS lookup waits 5 s for each server, twice, and the alarm
// cannot cut it short (it goes on waiting when interrupted): so the lookup of
// a display's host is made to fit in what is left of the run, one try of one
// second for each server, as many servers as there are seconds.
void FitHostLookupIn(const Deadline& deadline) {
  if (res_init() != 0) return;
  const int seconds = std::max(1, deadline.LeftMs() / 1000);
  _res.retrans = 1;
  _res.retry = 1;
  _res.nscount = std::min(_res.nscount, seconds);
}

// The first of the names for DISPLAY that xcb connects to (display_names.hpp);
// when none does, the last attempt's broken connection. A server that
// refuses is not asked again under another name: `refusal` is its reason.
// Each attempt's socket gets the descriptor the alarm watches: the one before
// is closed first.
xcb_connection_t* ConnectToDisplay(const Deadline& deadline, int* screen, std::string& refusal) {
  const char* display = std::getenv("DISPLAY");
  xcb_connection_t* connection = nullptr;
  RefusalCapture capture;
  for (const std::string& name : DisplayNamesToTry(display ? display : "")) {
    if (connection != nullptr) xcb_disconnect(connection);
    if (ReachedOverTcp(name)) {  // xcb looks the host up
      KeepNameLookupsBuiltIn();
      FitHostLookupIn(deadline);
    }
    connection = xcb_connect(name.c_str(), screen);
    if (!xcb_connection_has_error(connection)) return connection;
    refusal = capture.Text();
    if (!refusal.empty()) break;
  }
  return connection;
}

xcb_window_t RootOfScreen(xcb_connection_t* connection, int screen_number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

// All atoms and the screen saver extension in one round trip: every request
// goes out before the first reply is read.
void LearnServer() {
  const char* const names[] = {"_NET_CLIENT_LIST_STACKING",
                               "_NET_CLIENT_LIST",
                               "_NET_ACTIVE_WINDOW",
                               "_NET_WM_NAME",
                               "UTF8_STRING",
                               "COMPOUND_TEXT",
                               "WM_STATE"};
  constexpr int kCount = sizeof names / sizeof names[0];
  xcb_intern_atom_cookie_t cookies[kCount];
  for (int i = 0; i < kCount; ++i) {
    // Only atoms that exist: a property can only be set under an atom that does.
    cookies[i] = xcb_intern_atom(session.connection, 1,
                                 static_cast<std::uint16_t>(strlen(names[i])), names[i]);
  }
  // Asked directly rather than through xcb's extension cache, whose first use
  // waits for the answer without a time limit.
  const char kScreenSaver[] = "MIT-SCREEN-SAVER";
  const xcb_query_extension_cookie_t extension =
      xcb_query_extension(session.connection, sizeof kScreenSaver - 1, kScreenSaver);
  xcb_atom_t atoms[kCount];
  for (int i = 0; i < kCount; ++i) {
    auto reply = Await<xcb_intern_atom_reply_t>(cookies[i].sequence);
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  session.atoms = {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
  auto present = Await<xcb_query_extension_reply_t>(extension.sequence);
  if (present && present->present) session.screensaver_opcode = present->major_opcode;
}

}  // namespace

const X11Session& Session() { return session; }

const char* OpenX11Session(const Deadline& deadline) {
  SetSocketAlarm(deadline);
  int screen_number = 0;
  std::string refusal;
  session = {ConnectToDisplay(deadline, &screen_number, refusal), XCB_NONE, {}, 0};
  if (!xcb_connection_has_error(session.connection)) {
    WatchSocket(xcb_get_file_descriptor(session.connection));
    session.root = RootOfScreen(session.connection, screen_number);
  }
  if (session.root == XCB_NONE) {
    const bool late = SocketAlarmRang();
    const int error = xcb_connection_has_error(session.connection);
    CloseX11Session();
    return late ? X11NoAnswerProblem() : CannotOpen(error, refusal);
  }
  LearnServer();
  if (X11SessionFailed()) {
    CloseX11Session();
    return X11NoAnswerProblem();
  }
  return nullptr;
}

void CloseX11Session() {
  ClearSocketAlarm();
  if (session.connection != nullptr) xcb_disconnect(session.connection);
  session = {};
}

void* AwaitReply(unsigned int sequence) {
  if (session.connection == nullptr || sequence == 0) return nullptr;
  xcb_generic_error_t* error = nullptr;
  // Waits inside xcb, as the plainest client does: the fewest system calls,
  // and the alarm ends the wait at the deadline.
  void* reply = xcb_wait_for_reply(session.connection, sequence, &error);
  std::free(error);
  return reply;
}

void FlushRequests() {
  if (session.connection != nullptr) xcb_flush(session.connection);
}

bool X11SessionFailed() {
  return SocketAlarmRang() ||
         (session.connection != nullptr && xcb_connection_has_error(session.connection));
}

const char* X11NoAnswerProblem() {
  static char message[512];
  std::snprintf(message, sizeof message, "the X display \"%s\" did not answer within %d s",
                DisplayName(), kDesktopAnswerMs / 1000);
  return message;
}
