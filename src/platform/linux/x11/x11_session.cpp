#include "x11_session.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>

#include "connect_failure.hpp"
#include "display_names.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr unsigned int kRepliesBetweenClockLooks = 1024;

X11Session session;
Deadline deadline(0);
bool failed = false;

const char* DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

const char* CannotOpen(int xcb_error, const std::string& refusal) {
  static std::string message;
  message = X11ConnectProblem(DisplayName(), xcb_error, refusal);
  return message.c_str();
}

// The X11 conversation is bounded by a thread of its own; a run that cannot
// start one (a limit on threads or memory) says so rather than blame the display.
const char* NoThread(const std::system_error& error) {
  static char message[512];
  std::snprintf(message, sizeof message,
                "cannot start a thread to wait for the X server within its time limit (%s)",
                error.what());
  return message;
}

// The first of the names for DISPLAY that xcb connects to (display_names.hpp);
// when none does, the last attempt's broken connection. A server that
// refuses is not asked again under another name: `refusal` is its reason.
xcb_connection_t* ConnectToDisplay(int* screen, std::string& refusal) {
  const char* display = std::getenv("DISPLAY");
  xcb_connection_t* connection = nullptr;
  RefusalCapture capture;
  for (const std::string& name : DisplayNamesToTry(display ? display : "")) {
    if (connection != nullptr) xcb_disconnect(connection);
    connection = xcb_connect(name.c_str(), screen);
    if (!xcb_connection_has_error(connection)) return connection;
    refusal = capture.Text();
    if (!refusal.empty()) break;
  }
  return connection;
}

// xcb waits without a time limit in two places: xcb_connect for the server's
// greeting, and any read of a reply that has arrived in part. So one thread,
// the guard, connects while the run waits for it only until the deadline, and
// then stays: at the deadline it shuts the connection's socket, which ends any
// wait of xcb's (xcb then finds the connection broken). A connection made too
// late is closed by the guard, or by the end of the process if the server
// never answers at all.
//
// The run never waits for the guard to end: once the run is over with the
// connection, the guard leaves the socket alone when it wakes at the
// deadline, and the process usually ends long before that. One thread and no
// more hand-overs than needed: on a virtual machine every wake-up of another
// processor costs a noticeable part of a snapshot.
struct Guard {
  std::mutex lock;
  std::condition_variable connected_or_gone;
  bool connected = false;  // the attempt is over: `connection` is set
  bool over = false;       // the run has no more use for the connection
  xcb_connection_t* connection = nullptr;
  int screen_number = 0;
  std::string refusal;  // the server's reason, when it refused
};

std::shared_ptr<Guard> guard;

void GuardConnection(const std::shared_ptr<Guard>& own, Deadline until) {
  int screen = 0;
  std::string refusal;
  xcb_connection_t* connection = ConnectToDisplay(&screen, refusal);
  std::unique_lock<std::mutex> hold(own->lock);
  if (own->over) {
    xcb_disconnect(connection);
    return;
  }
  own->connection = connection;
  own->screen_number = screen;
  own->refusal = std::move(refusal);
  own->connected = true;
  own->connected_or_gone.notify_one();
  if (xcb_connection_has_error(connection)) return;
  if (!own->connected_or_gone.wait_for(hold, std::chrono::milliseconds(until.LeftMs()),
                                       [&] { return own->over; })) {
    // The run still holds the connection, so its number is still the socket's.
    shutdown(xcb_get_file_descriptor(connection), SHUT_RDWR);
  }
}

// Null when the deadline passed first (`timed_out`); throws std::system_error
// when no thread can run.
xcb_connection_t* Connect(int& screen_number, bool& timed_out) {
  guard = std::make_shared<Guard>();
  // One malloc arena for both threads: a thread's first malloc would
  // otherwise set up an arena of its own, a cost every run would pay.
  mallopt(M_ARENA_MAX, 1);
  std::thread(GuardConnection, guard, deadline).detach();
  std::unique_lock<std::mutex> hold(guard->lock);
  if (!guard->connected_or_gone.wait_for(hold, std::chrono::milliseconds(deadline.LeftMs()),
                                         [&] { return guard->connected; })) {
    guard->over = true;
    timed_out = true;
    return nullptr;
  }
  screen_number = guard->screen_number;
  return guard->connection;
}

// Before the socket is closed, so that its number is never shut once reused.
// The guard is not woken: it sees this when the deadline wakes it, if the
// process still runs by then.
void ReleaseGuard() {
  if (guard == nullptr) return;
  const std::lock_guard<std::mutex> hold(guard->lock);
  guard->over = true;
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

const char* OpenX11Session(const Deadline& run_deadline) {
  deadline = run_deadline;
  failed = false;
  int screen_number = 0;
  bool timed_out = false;
  xcb_connection_t* connection = nullptr;
  try {
    connection = Connect(screen_number, timed_out);
  } catch (const std::system_error& error) {
    return NoThread(error);
  }
  if (timed_out) return X11NoAnswerProblem();
  session = {connection, XCB_NONE, {}, 0};
  if (connection != nullptr && !xcb_connection_has_error(connection)) {
    session.root = RootOfScreen(connection, screen_number);
  }
  if (session.root == XCB_NONE) {
    const int error = connection != nullptr ? xcb_connection_has_error(connection) : 0;
    const std::string refusal = guard->refusal;
    CloseX11Session();
    return CannotOpen(error, refusal);
  }
  LearnServer();
  if (failed) {
    CloseX11Session();
    return X11NoAnswerProblem();
  }
  return nullptr;
}

void CloseX11Session() {
  ReleaseGuard();
  if (session.connection != nullptr) xcb_disconnect(session.connection);
  session = {};
}

void* AwaitReply(unsigned int sequence) {
  xcb_connection_t* connection = session.connection;
  if (failed || connection == nullptr || sequence == 0) return nullptr;
  // Replies that are already there are taken without a look at the clock; a
  // long list of them still meets the deadline.
  static unsigned int taken = 0;
  if (++taken % kRepliesBetweenClockLooks == 0 && deadline.Passed()) {
    failed = true;
    return nullptr;
  }
  // What is still queued goes out first: the callers keep it small enough to
  // fit in the socket, so this does not wait on the server (and should it
  // ever, the guard ends the wait at the deadline).
  xcb_flush(connection);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Takes what has arrived on the socket without waiting for more.
    if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(connection)) break;
    pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
    if (deadline.Passed()) break;
    const int n = poll(&ready, 1, deadline.LeftMs());
    if (n < 0 && errno != EINTR) break;
  }
  failed = true;
  return nullptr;
}

bool X11SessionFailed() { return failed; }

const char* X11NoAnswerProblem() {
  static char message[512];
  std::snprintf(message, sizeof message, "the X display \"%s\" did not answer within %d s",
                DisplayName(), kDesktopAnswerMs / 1000);
  return message;
}
