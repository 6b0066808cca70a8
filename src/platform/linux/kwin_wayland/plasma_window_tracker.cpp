#include "plasma_window_tracker.hpp"

#include <algorithm>
#include <cstring>

#include "desktop_source.hpp"
#include "kwin_wayland_source.hpp"
#include "plasma_window_management_protocol.hpp"
#include "plasma_windows.hpp"

namespace {

namespace pwm = plasma_window_management;

// Round trips a snapshot may take: one when nothing changed, two or three
// when the order or new windows must be read; more only for windows that take
// their time to say all about themselves.
constexpr int kMaxRoundTrips = 8;

// A window known by internal id (before version 17) keyed apart from any uuid.
std::string IdKey(std::uint32_t id) { return "#" + std::to_string(id); }

}  // namespace

std::unique_ptr<PlasmaWindowTracker> PlasmaWindowTracker::Start(WaylandDisplay& display) {
  const WaylandDisplay::Global* global = display.FindGlobal(kPlasmaWindowManagement);
  if (global == nullptr || global->version < kPlasmaWindowManagementMinVersion) return nullptr;
  // The versions as the program's own source binds them: see kwin_wayland_source.cpp.
  const bool by_uuid = global->version >= pwm::kFirstVersionWithStackingOrderObject;
  const std::uint32_t manager =
      display.Bind(*global, by_uuid ? pwm::kFirstVersionWithStackingOrderObject
                                    : pwm::kFirstVersionWithStackingOrder);
  return std::unique_ptr<PlasmaWindowTracker>(new PlasmaWindowTracker(manager, by_uuid));
}

void PlasmaWindowTracker::OnEvent(EventReader& event) {
  if (auto found = objects_.find(event.object()); found != objects_.end()) {
    return OnWindowEvent(event.object(), event);
  }
  if (event.object() == manager_) {
    if (!by_uuid_ && event.opcode() == pwm::kManagerStackingOrderChanged) OnOrderIds(event.Array());
    if (by_uuid_ && event.opcode() == pwm::kManagerStackingOrderChanged2) order_stale_ = true;
  } else if (answer_ != 0 && event.object() == answer_) {
    if (event.opcode() == pwm::kStackingOrderWindow) OnOrderUuid(event.String());
    if (event.opcode() == pwm::kStackingOrderDone) {
      order_.swap(incoming_);
      incoming_.clear();
      answer_ = 0;  // KWin destroys the answer after `done`
    }
  }
}

void PlasmaWindowTracker::OnOrderIds(std::string_view ids) {
  if (ids.size() / 4 > kMaxWindows) {
    broken_ = true;
    return;
  }
  order_.clear();
  for (std::size_t at = 0; at + 4 <= ids.size(); at += 4) {
    std::uint32_t id;
    std::memcpy(&id, ids.data() + at, sizeof id);
    order_.push_back(IdKey(id));
  }
}

void PlasmaWindowTracker::OnOrderUuid(std::string_view uuid) {
  if (incoming_.size() >= kMaxWindows || uuid.size() > kMaxUuidBytes) {
    broken_ = true;
    return;
  }
  incoming_.emplace_back(uuid);
}

void PlasmaWindowTracker::OnWindowEvent(std::uint32_t object, EventReader& event) {
  const std::string key = objects_[object];
  Toplevel& window = windows_[key];
  ApplyPlasmaWindowEvent(window, event);
  if (!window.closed) return;
  // Gone for good: KWin keeps the object until the client destroys it.
  gone_.push_back(object);
  objects_.erase(object);
  windows_.erase(key);
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  if (closed_.size() < kMaxWindows) closed_.insert(key);
}

bool PlasmaWindowTracker::ReadOrder(WaylandDisplay& display, EventHandler& events,
                                    int& round_trips) {
  if (by_uuid_ && order_stale_ && answer_ == 0) {
    answer_ = display.NewId();
    display.Send(manager_, pwm::kManagerGetStackingOrder, RequestWriter().Uint(answer_));
    order_stale_ = false;
  }
  while (answer_ != 0) {
    if (broken_ || ++round_trips > kMaxRoundTrips || !display.RoundTrip(events)) return false;
  }
  return !broken_;
}

void PlasmaWindowTracker::SendRequests(WaylandDisplay& display,
                                       const std::vector<std::string>& order) {
  for (const std::uint32_t object : gone_) display.Send(object, pwm::kWindowDestroy);
  gone_.clear();
  for (const std::string& key : order) {
    if (windows_.count(key) != 0 || closed_.count(key) != 0) continue;
    if (windows_.size() >= kMaxWindows) {
      broken_ = true;
      return;
    }
    const std::uint32_t object = display.NewId();
    windows_[key].id = object;
    objects_[object] = key;
    if (by_uuid_) {
      display.Send(manager_, pwm::kManagerGetWindowByUuid,
                   RequestWriter().Uint(object).String(key));
    } else {
      const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(key.substr(1)));
      display.Send(manager_, pwm::kManagerGetWindow, RequestWriter().Uint(object).Uint(id));
    }
  }
}

bool PlasmaWindowTracker::Told(const std::vector<std::string>& order) const {
  for (const std::string& key : order) {
    const auto window = windows_.find(key);
    if (window == windows_.end() ? closed_.count(key) == 0 : !window->second.done) return false;
  }
  return true;
}

bool PlasmaWindowTracker::Refresh(WaylandDisplay& display, EventHandler& events,
                                  std::vector<Toplevel>& rows) {
  if (Update(display, events, rows)) {
    read_whole_ = true;
    return true;
  }
  rows.clear();
  if (!read_whole_ || broken_ || !display.timed_out()) return false;
  // Every event that had arrived has been read: what KWin last told.
  Rows(order_, rows);
  return true;
}

bool PlasmaWindowTracker::Update(WaylandDisplay& display, EventHandler& events,
                                 std::vector<Toplevel>& rows) {
  rows.clear();
  closed_.clear();
  // First everything KWin did before the snapshot, then the order as it is.
  int round_trips = 1;
  SendRequests(display, {});
  if (!display.RoundTrip(events) || !ReadOrder(display, events, round_trips)) return false;
  const std::vector<std::string> order = order_;
  for (;;) {
    SendRequests(display, order);
    if (broken_) return false;
    if (Told(order)) break;
    if (++round_trips > kMaxRoundTrips || !display.RoundTrip(events)) return false;
  }
  Rows(order, rows);
  return true;
}

void PlasmaWindowTracker::Rows(const std::vector<std::string>& order,
                               std::vector<Toplevel>& rows) const {
  for (auto key = order.rbegin(); key != order.rend(); ++key) {
    const auto window = windows_.find(*key);
    if (window != windows_.end() && window->second.done && window->second.listed) {
      rows.push_back(window->second);
    }
  }
}
