#include "followed_windows.hpp"

#include <string_view>
#include <unordered_set>

#include "desktop_source.hpp"
#include "title_text.hpp"

namespace {

bool Is(DBusMessageIter& field, int type) { return dbus_message_iter_get_arg_type(&field) == type; }

// One (id, title, focus, minimised).
bool ReadWindow(DBusMessageIter& window, std::uint64_t& id, std::string_view& title, bool& focus) {
  DBusMessageIter field;
  dbus_message_iter_recurse(&window, &field);
  dbus_uint64_t raw_id = 0;
  const char* text = nullptr;
  dbus_bool_t focused = FALSE;
  if (!Is(field, DBUS_TYPE_UINT64)) return false;
  dbus_message_iter_get_basic(&field, &raw_id);
  dbus_message_iter_next(&field);
  if (!Is(field, DBUS_TYPE_STRING)) return false;
  dbus_message_iter_get_basic(&field, &text);
  dbus_message_iter_next(&field);
  if (!Is(field, DBUS_TYPE_BOOLEAN)) return false;
  dbus_message_iter_get_basic(&field, &focused);
  id = raw_id;
  title = text;
  focus = focused != FALSE;
  return true;
}

bool AllDifferent(const std::vector<std::uint64_t>& ids) {
  return std::unordered_set<std::uint64_t>(ids.begin(), ids.end()).size() == ids.size();
}

}  // namespace

bool FollowedWindows::ReadWindows(DBusMessageIter& list, std::vector<std::uint64_t>& ids) {
  DBusMessageIter window;
  dbus_message_iter_recurse(&list, &window);
  for (; Is(window, DBUS_TYPE_STRUCT); dbus_message_iter_next(&window)) {
    std::uint64_t id = 0;
    std::string_view title;
    bool focus = false;
    if (!ReadWindow(window, id, title, focus)) return false;
    if (windows_.size() >= kMaxWindows && windows_.count(id) == 0) return false;
    windows_[id] = {std::string(title.substr(0, kTitleReadBytes)), focus};
    ids.push_back(id);
  }
  return true;
}

bool FollowedWindows::ReadOrder(DBusMessageIter& list) {
  std::vector<std::uint64_t> order;
  DBusMessageIter id;
  dbus_message_iter_recurse(&list, &id);
  for (; Is(id, DBUS_TYPE_UINT64); dbus_message_iter_next(&id)) {
    dbus_uint64_t value = 0;
    dbus_message_iter_get_basic(&id, &value);
    // A window in the order must have been told of.
    if (windows_.count(value) == 0 || order.size() >= windows_.size()) return false;
    order.push_back(value);
  }
  if (!AllDifferent(order)) return false;
  // What is not in the order is gone.
  const std::unordered_set<std::uint64_t> listed(order.begin(), order.end());
  for (auto window = windows_.begin(); window != windows_.end();) {
    window = listed.count(window->first) != 0 ? std::next(window) : windows_.erase(window);
  }
  order_ = std::move(order);
  return true;
}

bool FollowedWindows::Reset(DBusMessage* reply) {
  windows_.clear();
  order_.clear();
  DBusMessageIter list;
  if (dbus_message_has_signature(reply, "a(tsbb)") && dbus_message_iter_init(reply, &list) &&
      ReadWindows(list, order_) && AllDifferent(order_)) {
    return true;
  }
  windows_.clear();
  order_.clear();
  return false;
}

bool FollowedWindows::Apply(DBusMessage* signal) {
  DBusMessageIter argument;
  std::vector<std::uint64_t> changed;
  if (!dbus_message_has_signature(signal, "a(tsbb)bat") ||
      !dbus_message_iter_init(signal, &argument) || !ReadWindows(argument, changed)) {
    return false;
  }
  dbus_message_iter_next(&argument);
  dbus_bool_t reordered = FALSE;
  dbus_message_iter_get_basic(&argument, &reordered);
  dbus_message_iter_next(&argument);
  if (reordered) return ReadOrder(argument);
  // Without a new order, every window told of must already be listed.
  return windows_.size() == order_.size();
}

std::vector<CompanionWindow> FollowedWindows::Rows() const {
  std::vector<CompanionWindow> rows;
  rows.reserve(order_.size());
  for (const std::uint64_t id : order_) {
    const Facts& facts = windows_.at(id);
    rows.push_back({facts.title, facts.focus});
  }
  return rows;
}
