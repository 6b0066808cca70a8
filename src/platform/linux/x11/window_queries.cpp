#include "window_queries.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "title_text.hpp"
#include "x11_session.hpp"

namespace {

// Enough for any title: the report keeps 254 bytes, and each byte of UTF-8 or
// Latin-1 gives at least one; compound text needs room for its escapes.
constexpr std::uint32_t kNetWmNameLongs = 64;
constexpr std::uint32_t kWmNameLongs = 256;
// One more than a snapshot keeps, to tell a list that is too long.
constexpr std::uint32_t kListLongs = kMaxWindows + 1;
// The depth of a window tree worth walking; X servers nest far less.
constexpr int kMaxDepth = 64;

xcb_get_property_cookie_t SendGetProperty(xcb_window_t window, xcb_atom_t property,
                                          std::uint32_t longs) {
  const X11Session& session = Session();
  return xcb_get_property(session.connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                          longs);
}

Reply<xcb_get_property_reply_t> CollectProperty(xcb_get_property_cookie_t cookie) {
  auto reply = Await<xcb_get_property_reply_t>(cookie.sequence);
  if (reply && reply->type == XCB_ATOM_NONE) reply.reset();  // no such property
  return reply;
}

// The property's 32-bit values (window lists, states); empty if it has another format.
std::vector<std::uint32_t> Values32(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

// The first 32-bit value, without copying the property.
std::uint32_t FirstValue32(const xcb_get_property_reply_t* reply, std::uint32_t otherwise) {
  if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
    return otherwise;
  }
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

std::string_view Bytes(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

xcb_get_property_cookie_t NoCookie() { return {0}; }

xcb_get_property_cookie_t SendIfAtom(xcb_window_t window, xcb_atom_t atom, std::uint32_t longs) {
  return atom == XCB_ATOM_NONE ? NoCookie() : SendGetProperty(window, atom, longs);
}

bool Listed(const DesktopShape& shape, xcb_window_t window) {
  return std::binary_search(shape.sorted.begin(), shape.sorted.end(), window);
}

// The top-level window that holds the focus: the focus itself when it is listed,
// otherwise its ancestor just below the root.
xcb_window_t TopLevelOf(xcb_window_t window, const DesktopShape& shape) {
  const X11Session& session = Session();
  for (int depth = 0; depth < kMaxDepth && window != XCB_NONE; ++depth) {
    if (Listed(shape, window)) return window;
    auto tree = Await<xcb_query_tree_reply_t>(xcb_query_tree(session.connection, window).sequence);
    if (!tree) return XCB_NONE;
    if (tree->parent == session.root) return window;
    window = tree->parent;
  }
  return XCB_NONE;
}

xcb_window_t FrontFromFocus(xcb_window_t focus, const DesktopShape& shape) {
  if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == Session().root) {
    return XCB_NONE;
  }
  // Successive rows nearly always see the same focus: walk the tree once for it.
  static xcb_window_t last_focus = XCB_NONE;
  static xcb_window_t last_top = XCB_NONE;
  if (focus != last_focus) {
    last_focus = focus;
    last_top = TopLevelOf(focus, shape);
  }
  return last_top;
}

void TitleOf(const xcb_get_property_reply_t* net_wm_name, const xcb_get_property_reply_t* wm_name,
             std::string& title) {
  const Atoms& atoms = Session().atoms;
  if (!Bytes(net_wm_name).empty()) {
    return ReportableTitle(Bytes(net_wm_name), TitleEncoding::kUtf8, title);
  }
  TitleEncoding encoding = TitleEncoding::kLatin1;  // STRING, and the fallback for odd types
  if (wm_name != nullptr && wm_name->type == atoms.utf8_string) encoding = TitleEncoding::kUtf8;
  if (wm_name != nullptr && wm_name->type == atoms.compound_text) {
    encoding = TitleEncoding::kCompoundText;
  }
  ReportableTitle(Bytes(wm_name), encoding, title);
}

bool VisibleByWmState(const xcb_get_property_reply_t* wm_state) {
  constexpr std::uint32_t kNormal = 1, kIconic = 3;  // a minimised window is still listed
  const std::uint32_t state = FirstValue32(wm_state, 0);
  return state == kNormal || state == kIconic;
}

bool VisibleByMapState(xcb_get_window_attributes_cookie_t cookie) {
  auto attributes = Await<xcb_get_window_attributes_reply_t>(cookie.sequence);
  return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

FrontRequest SendFrontRequest(const DesktopShape& shape) {
  const X11Session& session = Session();
  FrontRequest request{NoCookie(), {0}};
  if (shape.publishes_active) {
    request.active = SendGetProperty(session.root, session.atoms.net_active_window, 1);
  } else {
    request.focus = xcb_get_input_focus(session.connection);
  }
  return request;
}

xcb_window_t CollectFront(const FrontRequest& request, const DesktopShape& shape) {
  if (request.active.sequence != 0) {
    return FirstValue32(CollectProperty(request.active).get(), XCB_NONE);
  }
  auto focus = Await<xcb_get_input_focus_reply_t>(request.focus.sequence);
  return focus ? FrontFromFocus(focus->focus, shape) : XCB_NONE;
}

}  // namespace

ShapeRequests SendShapeRequests() {
  const X11Session& session = Session();
  return {SendIfAtom(session.root, session.atoms.net_client_list_stacking, kListLongs),
          SendIfAtom(session.root, session.atoms.net_active_window, 1)};
}

DesktopShape CollectDesktopShape(const ShapeRequests& requests) {
  const X11Session& session = Session();
  DesktopShape shape;
  shape.publishes_active = CollectProperty(requests.active) != nullptr;
  // Lists longer than a snapshot keeps are not read at all.
  const auto too_long = [&shape](const xcb_get_property_reply_t* list) {
    shape.too_many = list->bytes_after != 0;
    return shape.too_many;
  };
  if (auto stacked = CollectProperty(requests.stacking)) {
    if (too_long(stacked.get())) return shape;
    // Stacking order is bottom-to-top; Windows lists top-most first.
    shape.windows = Values32(stacked.get());
    std::reverse(shape.windows.begin(), shape.windows.end());
    shape.managed = true;
  } else if (auto listed = CollectProperty(
                 SendIfAtom(session.root, session.atoms.net_client_list, kListLongs))) {
    if (too_long(listed.get())) return shape;
    shape.windows = Values32(listed.get());
    shape.managed = true;
  } else {
    // No window manager: the root's children, bottom-to-top as well.
    auto children =
        Await<xcb_query_tree_reply_t>(xcb_query_tree(session.connection, session.root).sequence);
    shape.too_many = children && xcb_query_tree_children_length(children.get()) > int{kMaxWindows};
    if (children && !shape.too_many) {
      const xcb_window_t* first = xcb_query_tree_children(children.get());
      shape.windows.assign(first, first + xcb_query_tree_children_length(children.get()));
      std::reverse(shape.windows.begin(), shape.windows.end());
    }
  }
  shape.sorted = shape.windows;
  std::sort(shape.sorted.begin(), shape.sorted.end());
  return shape;
}

WindowRequests SendWindowRequests(xcb_window_t window, const DesktopShape& shape) {
  const X11Session& session = Session();
  WindowRequests requests{window, NoCookie(), {0}, NoCookie(), NoCookie(), {}};
  if (shape.managed) {
    requests.wm_state = SendIfAtom(window, session.atoms.wm_state, 2);
  } else {
    requests.attributes = xcb_get_window_attributes(session.connection, window);
  }
  requests.net_wm_name = SendIfAtom(window, session.atoms.net_wm_name, kNetWmNameLongs);
  requests.wm_name = SendGetProperty(window, XCB_ATOM_WM_NAME, kWmNameLongs);
  requests.front = SendFrontRequest(shape);
  return requests;
}

void CollectWindowAnswers(const WindowRequests& requests, const DesktopShape& shape,
                          WindowAnswers& answers) {
  answers.window = requests.window;
  answers.visible = shape.managed ? VisibleByWmState(CollectProperty(requests.wm_state).get())
                                  : VisibleByMapState(requests.attributes);
  const auto net_wm_name = CollectProperty(requests.net_wm_name);
  const auto wm_name = CollectProperty(requests.wm_name);
  TitleOf(net_wm_name.get(), wm_name.get(), answers.title);
  answers.front = CollectFront(requests.front, shape);
}
