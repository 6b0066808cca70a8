// What every Wayland window-list protocol has in common (wlroots'
// foreign-toplevel list, ext-foreign-toplevel-list with COSMIC's state, KWin's
// window management): the compositor announces each window as an object of its
// own, then tells that window's properties in events, and says when a set of
// them is complete. A protocol's source says what its events mean; the
// collector keeps the windows, settles the list over round trips, bounds what
// a compositor can make it keep, and makes the snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_source.hpp"
#include "wayland_display.hpp"

struct Toplevel {
  std::uint32_t id = 0;  // the window's object, as announced
  std::string title;     // the bytes a row can show, not yet checked to be UTF-8
  bool front = false;
  bool listed = true;  // false: the protocol's own rules leave it out of the report
  bool done = false;   // everything the report needs of it has arrived
  bool closed = false;
};

class ToplevelCollector : public EventHandler {
 public:
  void OnEvent(EventReader& event) final;

  // Every announced window has said all about itself, or has gone.
  bool Settled() const;
  std::vector<Toplevel>& toplevels() { return toplevels_; }
  const std::vector<Toplevel>& toplevels() const { return toplevels_; }
  // Keeps only what a row can show, however long the title.
  static void SetTitle(Toplevel& toplevel, std::string_view title);

 protected:
  ~ToplevelCollector() = default;
  // Events of objects that are no window (the manager or list itself).
  virtual void OnListEvent(EventReader& event) = 0;
  virtual void OnToplevelEvent(Toplevel& toplevel, EventReader& event) = 0;

  // A new window announced as object `id`, below those before it. Null when
  // `id` is known already (a window announced again is the same window: its
  // events go on updating the one entry, so the row shows its latest title and
  // state) or when more windows than a snapshot keeps were announced (the round
  // trip then fails).
  Toplevel* Announce(std::uint32_t id);
  // Events of `object` belong to `toplevel` too (a protocol that tells a
  // window's state through a second object).
  void AlsoKnowAs(const Toplevel& toplevel, std::uint32_t object);

 private:
  std::vector<Toplevel> toplevels_;  // in the order they were announced
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

// Round trips until the list has settled; a compositor that keeps announcing
// gets a few to do so. False when it did not: ToplevelsNotRead says why.
bool CollectToplevels(WaylandDisplay& display, ToplevelCollector& collector);
SourceOpening ToplevelsNotRead(const WaylandDisplay& display, const ToplevelCollector& collector);
// The rows: every window that said all about itself, is still there and is
// listed, in the collector's order.
SourceOpening ToplevelSnapshot(const ToplevelCollector& collector);
// Whether a Wayland array of uint32 values holds `wanted`.
bool ArrayHolds(std::string_view values, std::uint32_t wanted);
