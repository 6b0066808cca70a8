// The X11 desktop as a desktop source. A snapshot costs a few round trips
// whatever the number of windows: the window list is asked for together with
// the idle time, and every window's requests are sent before the first reply
// is read. The server answers one connection's requests in order, so each
// window's front answer still comes from after its title was read.
#include "x11_source.hpp"

#include <xcb/screensaver.h>

#include <optional>
#include <vector>

#include "window_queries.hpp"
#include "x11_session.hpp"

namespace {

class X11Source final : public DesktopSource {
 public:
  bool IdleMilliseconds(std::uint32_t& idle_ms) override {
    const X11Session& session = Session();
    StartShape();
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(session.connection, &xcb_screensaver_id);
    if (extension == nullptr || !extension->present) return false;
    xcb_generic_error_t* error = nullptr;
    auto reply = Own(xcb_screensaver_query_info_reply(
        session.connection, xcb_screensaver_query_info(session.connection, session.root), &error));
    DropError(error);
    if (!reply) return false;
    idle_ms = reply->ms_since_user_input;
    return true;
  }

  void VisitWindows(WindowVisitor& visitor) override {
    StartShape();
    const DesktopShape shape = CollectDesktopShape(*shape_requests_);
    shape_requests_.reset();  // a later visit asks afresh
    std::vector<WindowRequests> requests;
    requests.reserve(shape.windows.size());
    for (const xcb_window_t window : shape.windows) {
      requests.push_back(SendWindowRequests(window, shape));
    }
    xcb_flush(Session().connection);

    std::size_t next = 0;
    bool go_on = true;
    while (go_on && next < requests.size()) {
      CollectWindowAnswers(requests[next++], shape, answers_);
      go_on = visitor.Visit({answers_.window, answers_.visible, answers_.title, answers_.front});
    }
    for (; next < requests.size(); ++next) DiscardWindowRequests(requests[next], shape);
  }

 private:
  // The window list is asked for as early as possible, so that its answer
  // comes back with the idle time's.
  void StartShape() {
    if (!shape_requests_) shape_requests_ = SendShapeRequests();
  }

  std::optional<ShapeRequests> shape_requests_;
  WindowAnswers answers_;
};

}  // namespace

SourceOpening OpenX11Desktop() {
  if (const char* problem = OpenX11Session()) return SourceOpening::Failed(problem);
  return SourceOpening::Opened(std::make_unique<X11Source>());
}
