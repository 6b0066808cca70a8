// The windows of a wlroots compositor, in one conversation: bind the manager,
// let it announce every toplevel with its title and state, stop it.
#include "wlroots_source.hpp"

#include "foreign_toplevel_protocol.hpp"
#include "toplevel_collector.hpp"

namespace {

namespace ftl = foreign_toplevel;

class WlrootsToplevels final : public ToplevelCollector {
 public:
  explicit WlrootsToplevels(std::uint32_t manager) : manager_(manager) {}

 private:
  void OnListEvent(EventReader& event) override {
    if (event.object() != manager_ || event.opcode() != ftl::kManagerToplevel) return;
    const std::uint32_t id = event.Uint();
    if (!event.bad()) Announce(id);
  }

  void OnToplevelEvent(Toplevel& toplevel, EventReader& event) override {
    switch (event.opcode()) {
      case ftl::kHandleTitle: {
        const std::string_view title = event.String();
        if (!event.bad()) SetTitle(toplevel, title);
        break;
      }
      case ftl::kHandleState:
        toplevel.front = ArrayHolds(event.Array(), ftl::kStateActivated);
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

  std::uint32_t manager_;
};

}  // namespace

SourceOpening OpenWlrootsDesktop(WaylandDisplay& display) {
  const WaylandDisplay::Global* global = display.FindGlobal(kForeignToplevelManager);
  if (global == nullptr) return SourceOpening::NotThisDesktop();
  const std::uint32_t manager = display.Bind(*global, ftl::kMaxVersion);
  WlrootsToplevels list(manager);
  if (!CollectToplevels(display, list)) return ToplevelsNotRead(display, list);

  // Left cleanly: every handle let go of, then the manager stopped (after
  // `stop` the manager takes no more requests), so that no announcements
  // queue up for a client that is leaving. Its `finished` answer is not
  // waited for: nothing is left here for it to end. Nor is room in the
  // socket: of a long list, a compositor that has stopped reading gets what
  // fits, and leaving lets go of the rest.
  for (const Toplevel& toplevel : list.toplevels()) display.Send(toplevel.id, ftl::kHandleDestroy);
  display.Send(manager, ftl::kManagerStop);
  display.SendWhatFits();
  return ToplevelSnapshot(list);
}
