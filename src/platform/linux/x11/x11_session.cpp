#include "x11_session.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>

#include "display_names.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr unsigned int kRepliesBetweenClockLooks = 1024;

X11Session session;
Deadline deadline(0);
bool failed = false;

const char* DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

const char* CannotOpen() {
  static char message[512];
  if (*DisplayName() == '\0') {
    std::snprintf(message, sizeof message, "cannot open display: DISPLAY is not set");
  } else {
    std::snprintf(message, sizeof message, "cannot open display \"%s\"", DisplayName());
  }
  return message;
}

// The X11 conversation is bounded by threads of its own; a run that cannot
// start one (a limit on threads or memory) says so rather than blame the display.
const char* NoThread(const std::system_error& error) {
  static char message[512];
  std::snprintf(message, sizeof message,
                "cannot start a thread to wait for the X server within its time limit (%s)",
                error.what());
  return message;
}

// xcb_connect waits for the server's greeting without a time limit, so it runs
// on a thread of its own, and the run waits for it only until the deadline. A
// connection made after that is closed by the thread, which the end of the
// process takes with it if the server never answers at all.
struct ConnectAttempt {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
  int screen_number = 0;
};

// The first of the names for DISPLAY that xcb connects to (display_names.hpp);
// when none does, the last attempt's broken connection.
xcb_connection_t* ConnectToDisplay(int* screen) {
  const char* display = std::getenv("DISPLAY");
  xcb_connection_t* connection = nullptr;
  for (const std::string& name : DisplayNamesToTry(display ? display : "")) {
    if (connection != nullptr) xcb_disconnect(connection);
    connection = xcb_connect(name.c_str(), screen);
    if (!xcb_connection_has_error(connection)) break;
  }
  return connection;
}

// Null when the deadline passed first (`timed_out`); throws std::system_error
// when no thread can run.
xcb_connection_t* Connect(int& screen_number, bool& timed_out) {
  auto attempt = std::make_shared<ConnectAttempt>();
  std::thread([attempt] {
    int screen = 0;
    xcb_connection_t* connection = ConnectToDisplay(&screen);
    const std::lock_guard<std::mutex> hold(attempt->lock);
    if (attempt->abandoned) {
      xcb_disconnect(connection);
      return;
    }
    attempt->connection = connection;
    attempt->screen_number = screen;
    attempt->done = true;
    attempt->finished.notify_one();
  }).detach();
  std::unique_lock<std::mutex> hold(attempt->lock);
  if (!attempt->finished.wait_for(hold, std::chrono::milliseconds(deadline.LeftMs()),
                                  [&] { return attempt->done; })) {
    attempt->abandoned = true;
    timed_out = true;
    return nullptr;
  }
  screen_number = attempt->screen_number;
  return attempt->connection;
}

// xcb still waits without a time limit in one place: a reply that has arrived
// in part is read to its end. The watchdog shuts the connection's socket at
// the deadline, which ends such a wait: xcb then finds the connection broken.
class Watchdog {
 public:
  void Start(int fd) {
    stop_ = false;
    thread_ = std::thread([this, fd] {
      std::unique_lock<std::mutex> hold(lock_);
      if (!stopped_.wait_for(hold, std::chrono::milliseconds(deadline.LeftMs()),
                             [this] { return stop_; })) {
        shutdown(fd, SHUT_RDWR);
      }
    });
  }
  // Before the socket is closed, so that its number is never shut once reused.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    stopped_.notify_one();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

Watchdog watchdog;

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
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    if (connection != nullptr) xcb_disconnect(connection);
    return CannotOpen();
  }
  const xcb_window_t root = RootOfScreen(connection, screen_number);
  if (root == XCB_NONE) {
    xcb_disconnect(connection);
    return CannotOpen();
  }
  session = {connection, root, {}, 0};
  try {
    watchdog.Start(xcb_get_file_descriptor(connection));
  } catch (const std::system_error& error) {
    CloseX11Session();
    return NoThread(error);
  }
  LearnServer();
  if (failed) {
    CloseX11Session();
    return X11NoAnswerProblem();
  }
  return nullptr;
}

void CloseX11Session() {
  watchdog.Stop();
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
  // ever, the watchdog ends the wait at the deadline).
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
