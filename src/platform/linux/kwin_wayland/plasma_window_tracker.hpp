// KWin's window list as windows-list-idled keeps it, over the one connection
// it holds all session: every window object stays, and KWin tells it each
// change of title and state as it happens. A snapshot then costs KWin one
// round trip of a client it already has (and the stacking order again, when
// it changed), where a program of its own would cost KWin a whole connection.
//
// The stacking order is read lazily: from version 17 KWin only says that it
// changed, and the companion asks for it when a snapshot needs it. Before
// version 17 KWin sends it whole on every change. A snapshot is of the order
// as it was once KWin had answered for everything before the snapshot: while
// windows come and go the order changes again at every turn, and chasing it
// would never end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toplevel_collector.hpp"
#include "wayland_display.hpp"

class PlasmaWindowTracker {
 public:
  // Binds the window-management global where KWin grants it to this program
  // (queued: it goes out with the next round trip); null where it does not.
  static std::unique_ptr<PlasmaWindowTracker> Start(WaylandDisplay& display);

  // Every event of the connection may be passed: others are left alone.
  void OnEvent(EventReader& event);
  // Brings the list up to date over round trips with KWin, every event
  // handed to `events` (which passes the tracker's own back to it), and gives
  // the rows, top-most first. Where KWin does not answer by the display's
  // deadline, the rows are the list as KWin last told it: while KWin stands
  // still its windows do not change either. False, and no rows, when KWin
  // said more than is believed, the connection failed, or the list was never
  // read whole.
  bool Refresh(WaylandDisplay& display, EventHandler& events, std::vector<Toplevel>& rows);

 private:
  PlasmaWindowTracker(std::uint32_t manager, bool by_uuid)
      : manager_(manager), by_uuid_(by_uuid), order_stale_(by_uuid) {}
  // Refresh, as far as KWin answers in time.
  bool Update(WaylandDisplay& display, EventHandler& events, std::vector<Toplevel>& rows);
  void OnOrderIds(std::string_view ids);
  void OnOrderUuid(std::string_view uuid);
  void OnWindowEvent(std::uint32_t object, EventReader& event);
  // The order the snapshot is of, read again where KWin said it changed.
  bool ReadOrder(WaylandDisplay& display, EventHandler& events, int& round_trips);
  // Asks for each window of `order` not yet held and not gone, and lets go of
  // the windows that are gone.
  void SendRequests(WaylandDisplay& display, const std::vector<std::string>& order);
  // Every window of `order` has said all about itself, or is gone.
  bool Told(const std::vector<std::string>& order) const;
  // The rows of `order` as far as their windows have said all about themselves.
  void Rows(const std::vector<std::string>& order, std::vector<Toplevel>& rows) const;

  std::uint32_t manager_;
  bool by_uuid_;                       // from version 17: windows by uuid, the order asked for
  bool order_stale_;                   // KWin said the order changed since it was last read
  std::uint32_t answer_ = 0;           // the stacking order asked for and not yet whole
  bool broken_ = false;                // KWin said more than is believed: no more rows
  bool read_whole_ = false;            // a snapshot has been taken: the list can be stood behind
  std::vector<std::string> order_;     // window keys, bottom-most first
  std::vector<std::string> incoming_;  // the order being received
  std::unordered_map<std::string, Toplevel> windows_;       // by key (uuid, or internal id)
  std::unordered_map<std::uint32_t, std::string> objects_;  // window object -> key
  std::vector<std::uint32_t> gone_;         // objects of closed windows, to be destroyed
  std::unordered_set<std::string> closed_;  // keys of windows closed since the snapshot began
};
