// The windows of a wlroots compositor, in one conversation: bind the manager,
// let it announce every toplevel with its title and state, stop it.
#include "wlroots_source.hpp"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foreign_toplevel_protocol.hpp"
#include "snapshot_source.hpp"
#include "title_text.hpp"

namespace {

namespace ftl = foreign_toplevel;

// A compositor that keeps announcing gets this many round trips to settle.
constexpr int kMaxRoundTrips = 8;

struct Toplevel {
  std::uint32_t id;
  std::string title;  // the bytes a row can show, not yet checked to be UTF-8
  bool activated = false;
  bool done = false;  // its properties are complete
  bool closed = false;
};

class ToplevelList final : public EventHandler {
 public:
  explicit ToplevelList(std::uint32_t manager) : manager_(manager) {}

  void OnEvent(EventReader& event) override {
    if (event.object() == manager_) {
      OnManagerEvent(event);
    } else if (auto found = index_.find(event.object()); found != index_.end()) {
      OnHandleEvent(toplevels_[found->second], event);
    }
  }

  // Every announced toplevel has said all about itself (or has gone).
  bool Settled() const {
    for (const Toplevel& toplevel : toplevels_) {
      if (!toplevel.done && !toplevel.closed) return false;
    }
    return true;
  }
  const std::vector<Toplevel>& toplevels() const { return toplevels_; }
  // More toplevels were announced than a snapshot keeps.
  bool too_many() const { return gave_up(); }

 private:
  void OnManagerEvent(EventReader& event) {
    if (event.opcode() == ftl::kManagerToplevel) {
      const std::uint32_t id = event.Uint();
      // A handle announced again is the same window: its events go on updating
      // the one entry, so its latest title and state are what the row shows.
      if (event.bad() || index_.count(id) != 0) return;
      if (toplevels_.size() >= kMaxWindows) return GiveUp();
      index_[id] = toplevels_.size();
      toplevels_.push_back({id, {}, false, false, false});
    }
  }

  static void OnHandleEvent(Toplevel& toplevel, EventReader& event) {
    switch (event.opcode()) {
      case ftl::kHandleTitle: {
        const std::string_view title = event.String();
        // Only what a row can show is kept, however long the title.
        if (!event.bad()) toplevel.title.assign(title.substr(0, kTitleReadBytes));
        break;
      }
      case ftl::kHandleState:
        toplevel.activated = HasState(event.Array(), ftl::kStateActivated);
        break;
      case ftl::kHandleDone:
        toplevel.done = true;
        break;
      case ftl::kHandleClosed:
        toplevel.closed = true;
        break;
      default:
        break;
    }
  }

  static bool HasState(std::string_view states, std::uint32_t wanted) {
    for (std::size_t at = 0; at + 4 <= states.size(); at += 4) {
      std::uint32_t state;
      std::memcpy(&state, states.data() + at, sizeof state);
      if (state == wanted) return true;
    }
    return false;
  }

  std::uint32_t manager_;
  std::vector<Toplevel> toplevels_;  // in the order they were announced
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

SourceOpening NoAnswer(const WaylandDisplay& display, const ToplevelList& list) {
  const std::string name = "the Wayland display \"" + display.name() + "\"";
  if (list.too_many()) {
    return SourceOpening::Failed(name + " announced more than " + std::to_string(kMaxWindows) +
                                 " windows");
  }
  if (display.timed_out()) {
    return SourceOpening::Failed(name + " did not list its windows within " +
                                 std::to_string(kDesktopAnswerMs / 1000) + " s");
  }
  return SourceOpening::Failed(name + " did not list its windows");
}

}  // namespace

SourceOpening OpenWlrootsDesktop(WaylandDisplay& display) {
  const WaylandDisplay::Global* global = display.FindGlobal(kForeignToplevelManager);
  if (global == nullptr) return SourceOpening::NotThisDesktop();
  const std::uint32_t manager = display.Bind(*global, ftl::kMaxVersion);
  ToplevelList list(manager);
  // The compositor announces what exists as soon as the manager is bound; a
  // handle's properties may trail its announcement by a round trip.
  int round_trips = 0;
  do {
    if (!display.RoundTrip(list) || ++round_trips > kMaxRoundTrips) return NoAnswer(display, list);
  } while (!list.Settled());

  // Left cleanly: every handle let go of, then the manager stopped (after
  // `stop` the manager takes no more requests), so that no announcements
  // queue up for a client that is leaving. Its `finished` answer is not
  // waited for: nothing is left here for it to end. Nor is room in the
  // socket: of a long list, a compositor that has stopped reading gets what
  // fits, and leaving lets go of the rest.
  for (const Toplevel& toplevel : list.toplevels()) display.Send(toplevel.id, ftl::kHandleDestroy);
  display.Send(manager, ftl::kManagerStop);
  display.SendWhatFits();

  auto snapshot = std::make_unique<SnapshotSource>();
  for (const Toplevel& toplevel : list.toplevels()) {
    if (toplevel.done && !toplevel.closed) snapshot->AddWindow(toplevel.title, toplevel.activated);
  }
  return SourceOpening::Opened(std::move(snapshot));
}
