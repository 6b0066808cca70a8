#include "toplevel_collector.hpp"

#include <cstring>
#include <memory>

#include "snapshot_source.hpp"
#include "title_text.hpp"

namespace {

// A compositor that keeps announcing gets this many round trips to settle.
constexpr int kMaxRoundTrips = 8;

}  // namespace

void ToplevelCollector::OnEvent(EventReader& event) {
  if (auto found = index_.find(event.object()); found != index_.end()) {
    OnToplevelEvent(toplevels_[found->second], event);
  } else {
    OnListEvent(event);
  }
}

bool ToplevelCollector::Settled() const {
  for (const Toplevel& toplevel : toplevels_) {
    if (!toplevel.done && !toplevel.closed) return false;
  }
  return true;
}

Toplevel* ToplevelCollector::Announce(std::uint32_t id) {
  if (index_.count(id) != 0) return nullptr;
  if (toplevels_.size() >= kMaxWindows) {
    GiveUp();
    return nullptr;
  }
  index_[id] = toplevels_.size();
  toplevels_.push_back({});
  toplevels_.back().id = id;
  return &toplevels_.back();
}

void ToplevelCollector::AlsoKnowAs(const Toplevel& toplevel, std::uint32_t object) {
  index_[object] = static_cast<std::size_t>(&toplevel - toplevels_.data());
}

void ToplevelCollector::SetTitle(Toplevel& toplevel, std::string_view title) {
  toplevel.title.assign(title.substr(0, kTitleReadBytes));
}

bool CollectToplevels(WaylandDisplay& display, ToplevelCollector& collector) {
  // The compositor announces what exists as soon as the list is bound; a
  // window's properties may trail its announcement by a round trip.
  int round_trips = 0;
  do {
    if (!display.RoundTrip(collector) || ++round_trips > kMaxRoundTrips) return false;
  } while (!collector.Settled());
  return true;
}

SourceOpening ToplevelsNotRead(const WaylandDisplay& display, const ToplevelCollector& collector) {
  const std::string name = "the Wayland display \"" + display.name() + "\"";
  if (collector.gave_up()) {
    return SourceOpening::Failed(name + " announced more than " + std::to_string(kMaxWindows) +
                                 " windows");
  }
  if (display.timed_out()) {
    return SourceOpening::Failed(name + " did not list its windows within " +
                                 std::to_string(kDesktopAnswerMs / 1000) + " s");
  }
  return SourceOpening::Failed(name + " did not list its windows");
}

SourceOpening ToplevelSnapshot(const ToplevelCollector& collector) {
  auto snapshot = std::make_unique<SnapshotSource>();
  for (const Toplevel& toplevel : collector.toplevels()) {
    if (toplevel.done && !toplevel.closed && toplevel.listed) {
      snapshot->AddWindow(toplevel.title, toplevel.front);
    }
  }
  return SourceOpening::Opened(std::move(snapshot));
}

bool ArrayHolds(std::string_view values, std::uint32_t wanted) {
  for (std::size_t at = 0; at + 4 <= values.size(); at += 4) {
    std::uint32_t value;
    std::memcpy(&value, values.data() + at, sizeof value);
    if (value == wanted) return true;
  }
  return false;
}
