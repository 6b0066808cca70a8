// The X11 desktop as a desktop source, read whole when the program connects,
// so that a server that stops answering is found out before the report
// begins. A snapshot costs a few round trips whatever the number of windows:
// the window list is asked for together with the idle time, and every
// window's requests are sent well before their replies are read. The server
// answers one connection's requests in order, so each window's front answer
// still comes from after its title was read.
#include "x11_source.hpp"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "window_queries.hpp"
#include "x11_session.hpp"

namespace {

// Windows whose requests are on their way at once: enough to keep the server
// busy, few enough (under 100 KB of requests) that they fit in the socket, so
// that sending does not wait on a server that has stopped reading.
constexpr std::size_t kWindowsInFlight = 1024;

class X11Snapshot final : public DesktopSource {
 public:
  bool IdleMilliseconds(std::uint32_t& idle_ms) override {
    if (knows_idle_) idle_ms = idle_ms_;
    return knows_idle_;
  }

  void VisitWindows(WindowVisitor& visitor) override {
    for (const Row& row : rows_) {
      if (!visitor.Visit({row.window, row.visible, row.title, row.front})) return;
    }
  }

  // False when the server did not answer in time or the list is too long.
  bool Take() {
    const ShapeRequests shape_requests = SendShapeRequests();
    ReadIdleTime();
    const DesktopShape shape = CollectDesktopShape(shape_requests);
    if (shape.too_many || X11SessionFailed()) return false;
    ReadWindows(shape);
    return !X11SessionFailed();
  }

 private:
  struct Row {
    xcb_window_t window;
    bool visible;
    std::string title;
    xcb_window_t front;
  };

  // MIT-SCREEN-SAVER QueryInfo, sent by hand with the extension's opcode
  // learnt at connect: xcb's own call would look the extension up first,
  // waiting without a time limit.
  void ReadIdleTime() {
    const X11Session& session = Session();
    if (session.screensaver_opcode == 0) return;
    constexpr std::uint8_t kQueryInfo = 1;
    struct {
      std::uint8_t major, minor;
      std::uint16_t length;
      xcb_drawable_t drawable;
    } request{0, kQueryInfo, 2, session.root};
    iovec parts[4] = {{}, {}, {&request, sizeof request}, {}};
    xcb_protocol_request_t how{1, nullptr, session.screensaver_opcode, 0};
    const unsigned int sequence = xcb_send_request(session.connection, 0, parts + 2, &how);
    struct QueryInfoReply {
      std::uint8_t response_type, state;
      std::uint16_t sequence;
      std::uint32_t length;
      xcb_window_t saver_window;
      std::uint32_t ms_until_server, ms_since_user_input;
    };
    if (auto reply = Await<QueryInfoReply>(sequence)) {
      knows_idle_ = true;
      idle_ms_ = reply->ms_since_user_input;
    }
  }

  void ReadWindows(const DesktopShape& shape) {
    const std::size_t count = shape.windows.size();
    // Window i's requests wait in slot i % kWindowsInFlight until answered.
    // Static rather than on the heap: freed after a snapshot's thousands of
    // small replies, a block this large made malloc sort them all.
    static WindowRequests in_flight[kWindowsInFlight];
    std::size_t sent = 0;
    rows_.reserve(count);
    WindowAnswers answers;
    for (std::size_t next = 0; next < count && !X11SessionFailed(); ++next) {
      // Topped up whenever half of them have been answered.
      if (sent - next <= kWindowsInFlight / 2) {
        for (; sent < count && sent < next + kWindowsInFlight; ++sent) {
          in_flight[sent % kWindowsInFlight] = SendWindowRequests(shape.windows[sent], shape);
        }
        // All of them now: waiting for the first reply would send only what
        // goes before it, and the server would answer the rest in dribs.
        FlushRequests();
      }
      CollectWindowAnswers(in_flight[next % kWindowsInFlight], shape, answers);
      rows_.push_back({answers.window, answers.visible, answers.title, answers.front});
    }
  }

  std::vector<Row> rows_;
  bool knows_idle_ = false;
  std::uint32_t idle_ms_ = 0;
};

}  // namespace

SourceOpening OpenX11Desktop(const Deadline& deadline) {
  if (const char* problem = OpenX11Session(deadline)) return SourceOpening::Failed(problem);
  // Closed whatever happens: everything the report needs is in the snapshot.
  struct Closer {
    ~Closer() { CloseX11Session(); }
  } closer;
  auto snapshot = std::make_unique<X11Snapshot>();
  const bool taken = snapshot->Take();
  const bool lost = X11SessionFailed();
  if (taken) return SourceOpening::Opened(std::move(snapshot));
  if (lost) return SourceOpening::Failed(X11NoAnswerProblem());
  const char* display = std::getenv("DISPLAY");
  return SourceOpening::Failed(std::string("the X display \"") + (display ? display : "") +
                               "\" lists more than " + std::to_string(kMaxWindows) + " windows");
}
