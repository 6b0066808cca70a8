// windows-list-idled's copy of KWin's window list, against a compositor that
// follows a script: a first snapshot, then what changed while the companion
// kept the list (titles, the window in front, windows gone and new, the
// stacking order), and a second snapshot that asks KWin only for what it has
// not been told; an order that changes while a snapshot is taken; a KWin that
// stands still.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deadline.hpp"
#include "plasma_window_tracker.hpp"
#include "scripted_compositor.hpp"
#include "toplevel_collector.hpp"
#include "wayland_display.hpp"

namespace {

// The client's objects: the registry and its round trip's callback, then the manager.
constexpr std::uint32_t kRegistry = 2, kManager = 4;

// The protocol's numbers (plasma-window-management.xml).
constexpr std::uint16_t kStackingOrderChanged = 2, kStackingOrderChanged2 = 5;
constexpr std::uint16_t kTitle = 0, kState = 2, kUnmapped = 5, kInitialState = 6;
constexpr std::uint32_t kActive = 0x1, kNormal = 0x100 | 0x800;  // closeable, full screen

ScriptedEvent Global(std::uint32_t name, const char* interface, std::uint32_t version) {
  return {kRegistry, 0, RequestWriter().Uint(name).String(interface).Uint(version).bytes()};
}
ScriptedEvent OrderUuid(std::uint32_t answer, const char* uuid) {
  return {answer, 0, RequestWriter().String(uuid).bytes()};
}
ScriptedEvent OrderDone(std::uint32_t answer) { return {answer, 1, {}}; }
ScriptedEvent OrderIds(std::vector<std::uint32_t> ids) {
  RequestWriter array;
  for (const std::uint32_t id : ids) array.Uint(id);
  const auto size = static_cast<std::uint32_t>(array.bytes().size());
  return {kManager, kStackingOrderChanged, RequestWriter().Uint(size).bytes() + array.bytes()};
}
ScriptedEvent Title(std::uint32_t window, const char* title) {
  return {window, kTitle, RequestWriter().String(title).bytes()};
}
ScriptedEvent State(std::uint32_t window, std::uint32_t state) {
  return {window, kState, RequestWriter().Uint(state).bytes()};
}
ScriptedEvent DeleteId(std::uint32_t id) { return {1, 1, RequestWriter().Uint(id).bytes()}; }

// What KWin tells a window object made for the client.
std::vector<ScriptedEvent> Window(std::uint32_t object, const char* title, std::uint32_t state) {
  return {Title(object, title), State(object, state), {object, kInitialState, {}}};
}

std::vector<ScriptedEvent> Joined(std::vector<std::vector<ScriptedEvent>> parts) {
  std::vector<ScriptedEvent> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct NoOtherEvents final : EventHandler {
  void OnEvent(EventReader&) override {}
};

// The companion's side: the tracker fed every event of the connection.
class Companion final : public EventHandler {
 public:
  explicit Companion(ScriptedCompositor& compositor) {
    std::string problem;
    display_ = WaylandDisplay::Connect(compositor.socket_path(), Deadline(kDesktopAnswerMs),
                                       {"org_kde_plasma_window_management"}, problem);
    if (display_ != nullptr) tracker_ = PlasmaWindowTracker::Start(*display_);
  }
  bool ready() const { return tracker_ != nullptr; }
  void OnEvent(EventReader& event) override { tracker_->OnEvent(event); }
  // One snapshot: "X" marks the window in front, top-most first; "failed" when there was none.
  std::string Snapshot(int deadline_ms = kDesktopAnswerMs) {
    display_->SetDeadline(Deadline(deadline_ms));
    std::vector<Toplevel> rows;
    if (!tracker_->Refresh(*display_, *this, rows)) return "failed";
    std::string text;
    for (const Toplevel& row : rows) text += (row.front ? "X;" : " ;") + row.title + "\n";
    return text;
  }
  void Leave() { display_.reset(); }

 private:
  std::unique_ptr<WaylandDisplay> display_;
  std::unique_ptr<PlasmaWindowTracker> tracker_;
};

std::size_t Count(const std::vector<std::string>& requests, const std::string& request) {
  return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), request));
}

TEST(PlasmaWindowTracker, FromVersion17KeepsEveryWindowAndAsksOnlyForWhatChanged) {
  // Object ids as the client makes them: 5 a callback, 6 the first stacking
  // order, 7 a callback, 8 and 9 windows {a} and {b}, 10 and 11 callbacks.
  // KWin then lets go of callbacks 7 and 10, which the client takes again
  // (10 for the second stacking order, 7 for its callback) before making 12
  // for the new window {c}, and 13 for a callback.
  ScriptedCompositor compositor({{
      {Global(1, "org_kde_plasma_window_management", 18)},
      // The first snapshot: everything before it, the order, then its windows.
      {},
      {OrderUuid(6, "{a}"), OrderUuid(6, "{b}"), OrderDone(6)},
      Joined({Window(8, "Editor", kNormal), Window(9, "Browser", kNormal | kActive)}),
      // While the companion waits: {a} retitled and brought to the front,
      // {b} closed, {c} opened; KWin says the order changed.
      {Title(8, "Editor - notes"),
       State(8, kNormal | kActive),
       State(9, kNormal),
       {9, kUnmapped, {}},
       {kManager, kStackingOrderChanged2, {}},
       DeleteId(7),
       DeleteId(10)},
      {OrderUuid(10, "{a}"), OrderUuid(10, "{c}"), OrderDone(10)},
      Window(12, "Terminal", kNormal),
  }});
  Companion companion(compositor);
  ASSERT_TRUE(companion.ready());
  EXPECT_EQ(companion.Snapshot(), "X;Browser\n ;Editor\n");
  EXPECT_EQ(companion.Snapshot(), " ;Terminal\nX;Editor - notes\n");
  companion.Leave();

  const std::vector<std::string> requests = compositor.Requests();
  EXPECT_EQ(Count(requests, "4.3"), 2u) << "the order, once per snapshot that needs it";
  EXPECT_EQ(Count(requests, "4.2"), 3u) << "each window asked for once";
  EXPECT_EQ(Count(requests, "9.7"), 1u) << "the closed window's object let go of";
}

TEST(PlasmaWindowTracker, BeforeVersion17FollowsTheOrderKWinSendsOnEveryChange) {
  // 5 a callback, 6 and 7 windows 10 and 20, 8 and 9 callbacks, 10 window 30.
  ScriptedCompositor compositor({{
      {Global(1, "org_kde_plasma_window_management", 16)},
      {OrderIds({10, 20})},
      Joined({Window(6, "Bottom", kNormal), Window(7, "Top", kNormal | kActive)}),
      {OrderIds({20, 10, 30}), Title(6, "Raised"), State(6, kNormal | kActive), State(7, kNormal)},
      // A window more, after the snapshot has taken its order: the next one's.
      Joined({Window(10, "New", kNormal), {OrderIds({20, 10, 30, 40})}}),
  }});
  Companion companion(compositor);
  ASSERT_TRUE(companion.ready());
  EXPECT_EQ(companion.Snapshot(), "X;Top\n ;Bottom\n");
  EXPECT_EQ(companion.Snapshot(), " ;New\nX;Raised\n ;Top\n");
  companion.Leave();
  EXPECT_EQ(Count(compositor.Requests(), "4.1"), 3u) << "each window asked for once";
}

TEST(PlasmaWindowTracker, ASnapshotIsOfTheOrderItReadThoughKWinChangesItMeanwhile) {
  // While windows come and go KWin says the order changed at every turn: a
  // snapshot is of the order it read (5 a callback, 6 the order, 7 a
  // callback, 8 window {a}, 9 a callback), and the change waits for the next
  // snapshot (10 a callback, 11 the order, 12 a callback, 13 a window closed
  // before it could say anything, 14 window {b}, 15 a callback).
  const ScriptedEvent changed{kManager, kStackingOrderChanged2, {}};
  ScriptedCompositor compositor({{
      {Global(1, "org_kde_plasma_window_management", 18)},
      {},
      {OrderUuid(6, "{a}"), OrderDone(6), changed},
      Joined({Window(8, "First", kNormal | kActive), {changed}}),
      {},
      {OrderUuid(11, "{a}"), OrderUuid(11, "{gone}"), OrderUuid(11, "{b}"), OrderDone(11)},
      Joined({{{13, kUnmapped, {}}}, Window(14, "Second", kNormal | kActive), {State(8, kNormal)}}),
  }});
  Companion companion(compositor);
  ASSERT_TRUE(companion.ready());
  EXPECT_EQ(companion.Snapshot(), "X;First\n");
  EXPECT_EQ(companion.Snapshot(), "X;Second\n ;First\n");
  companion.Leave();
}

TEST(PlasmaWindowTracker, AKWinThatStopsAnsweringIsNoSnapshotByTheDeadline) {
  CompositorScript script{{{Global(1, "org_kde_plasma_window_management", 18)}}};
  script.syncs_answered = 1;  // the connection's own round trip
  ScriptedCompositor compositor(script);
  Companion companion(compositor);
  ASSERT_TRUE(companion.ready());
  EXPECT_EQ(companion.Snapshot(), "failed");
  companion.Leave();
}

TEST(PlasmaWindowTracker, AKWinThatStandsStillIsTakenAtItsLastWordUntilItAnswersAgain) {
  // 5 a callback, 6 the order, 7 a callback, 8 and 9 windows {a} and {b}, 10
  // a callback: the first snapshot. The second one's round trip (11) gets
  // KWin's news, then KWin stands still; the third one's (12) waits behind
  // it. Once KWin answers again, the fourth (13) gets what it did meanwhile.
  CompositorScript script{{
      {Global(1, "org_kde_plasma_window_management", 18)},
      {},
      {OrderUuid(6, "{a}"), OrderUuid(6, "{b}"), OrderDone(6)},
      Joined({Window(8, "Editor", kNormal), Window(9, "Browser", kNormal | kActive)}),
      {Title(8, "Editor - before the stall"), State(8, kNormal | kActive), State(9, kNormal)},
      {Title(9, "Browser - after the stall")},
  }};
  script.stall_at_sync = 4;
  script.stall_ms = 1500;
  ScriptedCompositor compositor(script);
  Companion companion(compositor);
  ASSERT_TRUE(companion.ready());
  EXPECT_EQ(companion.Snapshot(300), "X;Browser\n ;Editor\n");
  const std::string held = " ;Browser\nX;Editor - before the stall\n";
  for (int snapshot = 0; snapshot < 2; ++snapshot) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(companion.Snapshot(300), held);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // KWin answers again
  EXPECT_EQ(companion.Snapshot(300), " ;Browser - after the stall\nX;Editor - before the stall\n");
  companion.Leave();
}

TEST(PlasmaWindowTracker, AListNeverReadWholeIsNotAnsweredFrom) {
  // KWin stands still before the first snapshot has its windows.
  CompositorScript script{{
      {Global(1, "org_kde_plasma_window_management", 18)},
      {},
      {OrderUuid(6, "{a}"), OrderDone(6)},
  }};
  script.stall_at_sync = 3;
  script.stall_ms = 1000;
  ScriptedCompositor compositor(script);
  Companion companion(compositor);
  ASSERT_TRUE(companion.ready());
  EXPECT_EQ(companion.Snapshot(300), "failed");
  companion.Leave();
}

TEST(PlasmaWindowTracker, NotStartedWhereKWinDoesNotGrantTheList) {
  for (const auto& globals : std::vector<std::vector<ScriptedEvent>>{
           {Global(1, "wl_seat", 7)}, {Global(1, "org_kde_plasma_window_management", 10)}}) {
    ScriptedCompositor compositor({{globals}});
    Companion companion(compositor);
    EXPECT_FALSE(companion.ready());
    companion.Leave();
  }
}

}  // namespace
