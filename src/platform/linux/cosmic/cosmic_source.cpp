// The windows of COSMIC, in one conversation: bind the list and COSMIC's
// information global, ask COSMIC's extension of every window as the list
// announces it, wait until each window's state has come, let go of it all.
#include "cosmic_source.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "cosmic_toplevel_info_protocol.hpp"
#include "ext_foreign_toplevel_list_protocol.hpp"
#include "title_text.hpp"
#include "toplevel_collector.hpp"

namespace {

namespace ext = ext_toplevel_list;
namespace cti = cosmic_toplevel_info;

// What a window has told that applies at its handle's next `done`, and what
// the program holds of it besides the collector's entry.
struct Pending {
  std::uint32_t cosmic = 0;  // COSMIC's object for the window (0: not asked for)
  std::string title;
  bool title_changed = false;
  bool front = false;
  bool state_changed = false;
  bool state_known = false;  // a state of COSMIC's has applied
};

class ExtToplevels final : public ToplevelCollector {
 public:
  // `info` 0: the list alone, where a window is complete at its first `done`.
  ExtToplevels(WaylandDisplay& display, std::uint32_t list, std::uint32_t info)
      : display_(display), list_(list), info_(info) {}

  // Lets go of every object, each window's COSMIC object before its handle
  // (the list's rule for extensions), then stops the list, so that no
  // announcements queue up for a client that is leaving. Its `finished` is not
  // waited for, nor is room in the socket, as on wlroots.
  void Leave() {
    for (std::size_t i = 0; i < toplevels().size(); ++i) {
      if (pending_[i].cosmic != 0) display_.Send(pending_[i].cosmic, cti::kHandleDestroy);
      display_.Send(toplevels()[i].id, ext::kHandleDestroy);
    }
    display_.Send(list_, ext::kListStop);
    display_.SendWhatFits();
  }

 private:
  void OnListEvent(EventReader& event) override {
    if (event.object() != list_ || event.opcode() != ext::kListToplevel) return;
    const std::uint32_t id = event.Uint();
    if (event.bad()) return;
    Toplevel* toplevel = Announce(id);
    if (toplevel == nullptr) return;
    pending_.emplace_back();
    if (info_ == 0) return;
    // Asked for at once, so that the requests of the whole list travel together.
    const std::uint32_t cosmic = display_.NewId();
    display_.Send(info_, cti::kInfoGetCosmicToplevel, RequestWriter().Uint(cosmic).Uint(id));
    pending_.back().cosmic = cosmic;
    AlsoKnowAs(*toplevel, cosmic);
  }

  void OnToplevelEvent(Toplevel& toplevel, EventReader& event) override {
    Pending& pending = pending_[static_cast<std::size_t>(&toplevel - toplevels().data())];
    if (event.object() != toplevel.id) {  // COSMIC's object for the window
      if (event.opcode() != cti::kHandleState) return;
      const std::string_view states = event.Array();
      if (event.bad()) return;
      pending.front = ArrayHolds(states, cti::kStateActivated);
      pending.state_changed = true;
      return;
    }
    switch (event.opcode()) {
      case ext::kHandleTitle: {
        const std::string_view title = event.String();
        if (event.bad()) break;
        pending.title.assign(title.substr(0, kTitleReadBytes));
        pending.title_changed = true;
        break;
      }
      case ext::kHandleDone:
        Apply(toplevel, pending);
        break;
      case ext::kHandleClosed:
        toplevel.closed = true;
        break;
      default:
        break;
    }
  }

  // The handle's `done`: what it and COSMIC's object told since the last one
  // applies together.
  void Apply(Toplevel& toplevel, Pending& pending) const {
    if (pending.title_changed) SetTitle(toplevel, pending.title);
    if (pending.state_changed) {
      toplevel.front = pending.front;
      pending.state_known = true;
    }
    pending.title_changed = pending.state_changed = false;
    // Only a window whose state has come can say whether it is in front.
    toplevel.done = info_ == 0 || pending.state_known;
  }

  WaylandDisplay& display_;
  std::uint32_t list_;
  std::uint32_t info_;
  std::vector<Pending> pending_;  // one per window, in the collector's order
};

// The list announces every window mapped now before the answer to the first
// round trip. COSMIC's state of each may come later than any round trip
// (cosmic-comp sends it at its next refresh, up to 150 ms on): it is waited
// for as it comes, not asked for again and again, until the deadline.
bool Collect(WaylandDisplay& display, ExtToplevels& list) {
  if (!display.RoundTrip(list)) return false;
  while (!list.Settled()) {
    if (!display.AwaitEvents(list)) return false;
  }
  return true;
}

SourceOpening Open(WaylandDisplay& display, bool with_state) {
  const WaylandDisplay::Global* list_global = display.FindGlobal(kExtToplevelList);
  const WaylandDisplay::Global* info_global = display.FindGlobal(kCosmicToplevelInfo);
  if (list_global == nullptr) return SourceOpening::NotThisDesktop();
  if (with_state &&
      (info_global == nullptr || info_global->version < kCosmicToplevelInfoMinVersion)) {
    return SourceOpening::NotThisDesktop();
  }
  const std::uint32_t list = display.Bind(*list_global, ext::kMaxVersion);
  const std::uint32_t info = with_state ? display.Bind(*info_global, cti::kMaxVersion) : 0;
  ExtToplevels toplevels(display, list, info);
  if (!Collect(display, toplevels)) return ToplevelsNotRead(display, toplevels);
  toplevels.Leave();
  return ToplevelSnapshot(toplevels);
}

}  // namespace

SourceOpening OpenCosmicDesktop(WaylandDisplay& display) { return Open(display, true); }

SourceOpening OpenExtToplevelList(WaylandDisplay& display) { return Open(display, false); }
