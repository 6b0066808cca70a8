// The whole program on a KWin that grants it its window-management protocol,
// played by a compositor that follows a script: the stacking order by uuid
// (version 17 on) or by internal id (before), each window's title and state,
// and which of them the report shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "scripted_compositor.hpp"
#include "wayland_display.hpp"

namespace {

// The client's objects, numbered as it creates them: the registry and its
// callback, the manager, then (from v17) the stacking order's answer, the
// second callback, and the windows asked for.
constexpr std::uint32_t kRegistry = 2;
constexpr std::uint32_t kManager = 4;
constexpr std::uint32_t kAnswer = 5;
constexpr std::uint32_t kFirstWindowByUuid = 7;  // after the answer and its round trip's callback
constexpr std::uint32_t kFirstWindowById = 6;    // after the round trip's callback

const char kHead[] = "Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n";

// State bits of the protocol.
constexpr std::uint32_t kActive = 0x1, kMinimized = 0x2, kCloseable = 0x100, kMinimizable = 0x200,
                        kFullscreenable = 0x800, kSkipTaskbar = 0x1000, kMovable = 0x8000,
                        kSkipSwitcher = 0x40000;
constexpr std::uint32_t kNormal = kCloseable | kMinimizable | kFullscreenable | kMovable;

ScriptedEvent Global(std::uint32_t name, const char* interface, std::uint32_t version) {
  return {kRegistry, 0, RequestWriter().Uint(name).String(interface).Uint(version).bytes()};
}

std::vector<ScriptedEvent> Globals(std::uint32_t version) {
  return {Global(1, "wl_seat", 7), Global(2, "org_kde_plasma_window_management", version),
          Global(3, "wl_output", 4)};
}

// One window of the desktop, bottom-most first in a list.
struct Window {
  std::string uuid;
  std::uint32_t id;
  const char* title;  // null: none sent
  std::uint32_t state;
  bool unmapped = false;  // gone by the time the client asks for it
};

std::vector<ScriptedEvent> StackingOrderByUuid(const std::vector<Window>& desktop) {
  std::vector<ScriptedEvent> events;
  for (const Window& window : desktop) {
    // Every window is announced on binding; the list does not depend on it.
    events.push_back({kManager, 4, RequestWriter().Uint(window.id).String(window.uuid).bytes()});
  }
  for (const Window& window : desktop) {
    events.push_back({kAnswer, 0, RequestWriter().String(window.uuid).bytes()});
  }
  events.push_back({kAnswer, 1, {}});
  return events;
}

std::vector<ScriptedEvent> StackingOrderById(const std::vector<Window>& desktop) {
  RequestWriter ids;
  for (const Window& window : desktop) ids.Uint(window.id);
  const auto size = static_cast<std::uint32_t>(ids.bytes().size());
  return {{kManager, 2, RequestWriter().Uint(size).bytes() + ids.bytes()}};
}

// What KWin sends the window objects the client made, numbered from `first`
// as it asks for them: top-most first.
std::vector<ScriptedEvent> WindowStates(const std::vector<Window>& desktop, std::uint32_t first) {
  std::vector<ScriptedEvent> events;
  std::uint32_t object = first;
  for (auto window = desktop.rbegin(); window != desktop.rend(); ++window, ++object) {
    events.push_back({object, 1, RequestWriter().String("org.example.app").bytes()});
    if (window->title != nullptr) {
      events.push_back({object, 0, RequestWriter().String(window->title).bytes()});
    }
    events.push_back({object, 2, RequestWriter().Uint(window->state).bytes()});
    events.push_back({object, 6, {}});
    if (window->unmapped) events.push_back({object, 5, {}});
  }
  return events;
}

CompositorScript KWinByUuid(const std::vector<Window>& desktop, std::uint32_t version = 18) {
  return {
      {Globals(version), StackingOrderByUuid(desktop), WindowStates(desktop, kFirstWindowByUuid)}};
}

CompositorScript KWinById(const std::vector<Window>& desktop, std::uint32_t version = 16) {
  return {{Globals(version), StackingOrderById(desktop), WindowStates(desktop, kFirstWindowById)}};
}

// Bottom-most first, as KWin's stacking order lists them.
std::vector<Window> Desktop() {
  return {
      {"{a}", 11, "Bottom, minimised", kNormal | kMinimized},
      {"{b}", 12, "Skips the taskbar", kNormal | kSkipTaskbar},
      {"{c}", 13, "Skips the switcher", kNormal | kSkipSwitcher},
      // Special windows can neither close nor go full screen; KWin 6's X11
      // utility windows can close.
      {"{d}", 14, "A dock", kMovable},
      {"{u}", 19, "A utility", kCloseable | kMovable},
      {"{e}", 15, nullptr, kNormal},  // no title: no row
      {"{f}", 16, "Closed meanwhile", kNormal, true},
      {"{g}", 17, "Bad \xFF byte", kNormal},
      {"{h}", 18, "Top, active", kNormal | kActive},
  };
}

const std::string kDesktopReport = std::string(kHead) +
                                   "X;Top, active\n"
                                   " ;Bad \xEF\xBF\xBD byte\n"
                                   " ;A utility\n"
                                   " ;Skips the taskbar\n"
                                   " ;Bottom, minimised\n";

class KWinWaylandReport : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TEST_TMPDIR");
    setenv("XDG_RUNTIME_DIR", tmp != nullptr ? tmp : "/tmp", 1);  // no session bus in there
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { unsetenv("WAYLAND_DISPLAY"); }

  static ProgramRun RunOn(ScriptedCompositor& compositor) {
    setenv("WAYLAND_DISPLAY", compositor.socket_path().c_str(), 1);
    return RunWindowsList();
  }
};

bool Asked(const std::vector<std::string>& requests, std::uint32_t object, int opcode) {
  const std::string request = std::to_string(object) + "." + std::to_string(opcode);
  return std::find(requests.begin(), requests.end(), request) != requests.end();
}

TEST_F(KWinWaylandReport, ListsWhatATaskSwitcherShowsTopMostFirstWithTheActiveWindowInFront) {
  struct Case {
    const char* name;
    CompositorScript script;
    int ask_opcode;  // get_window_by_uuid (2) or get_window (1)
  };
  const Case cases[] = {
      {"KWin 6.3: by uuid (v18)", KWinByUuid(Desktop()), 2},
      {"by uuid (v17)", KWinByUuid(Desktop(), 17), 2},
      {"KWin 5.27: by internal id (v16)", KWinById(Desktop()), 1},
      {"by internal id (v11)", KWinById(Desktop(), 11), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCompositor compositor(c.script);
    const ProgramRun run = RunOn(compositor);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kDesktopReport);
    const std::vector<std::string> requests = compositor.Requests();
    EXPECT_TRUE(Asked(requests, kManager, c.ask_opcode));
    EXPECT_FALSE(Asked(requests, kManager, 3 - c.ask_opcode));
  }
}

TEST_F(KWinWaylandReport, AMinimisedActiveWindowIsNotInFront) {
  ScriptedCompositor compositor(KWinByUuid(
      {{"{a}", 1, "Other", kNormal}, {"{b}", 2, "Folded", kNormal | kActive | kMinimized}}));
  EXPECT_EQ(RunOn(compositor).out, std::string(kHead) + " ;Folded\n ;Other\n");
}

TEST_F(KWinWaylandReport, AnEmptyDesktopIsTheHeadAloneInTwoRoundTrips) {
  ScriptedCompositor compositor(KWinByUuid({}));
  const ProgramRun run = RunOn(compositor);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, kHead);
  const std::vector<std::string> requests = compositor.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "1.0"), 2) << "two syncs";
}

TEST_F(KWinWaylandReport, WindowsThatSayAllAboutThemselvesOnlyLaterAreWaitedFor) {
  const std::vector<Window> desktop = {{"{a}", 1, "Slow", kNormal | kActive}};
  CompositorScript script = KWinByUuid(desktop);
  // The title and initial_state come a round trip later.
  const std::vector<ScriptedEvent> states = script.before_sync[2];
  script.before_sync[2].resize(1);
  script.before_sync.push_back({states.begin() + 1, states.end()});
  ScriptedCompositor compositor(script);
  EXPECT_EQ(RunOn(compositor).out, std::string(kHead) + "X;Slow\n");
}

TEST_F(KWinWaylandReport, AKWinTooOldToGiveItsStackingOrderIsAskedOverTheBus) {
  // Version 10 has no stacking order; here no session bus answers either.
  ScriptedCompositor compositor(KWinById(Desktop(), 10));
  const ProgramRun run = RunOn(compositor);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("offers no window list that windows-list can read"), std::string::npos)
      << run.err;
  EXPECT_FALSE(Asked(compositor.Requests(), kRegistry, 0)) << "nothing bound";
}

TEST_F(KWinWaylandReport, AKWinThatDoesNotListItsWindowsIsOneLineOnStandardError) {
  struct Case {
    const char* name;
    CompositorScript script;
    std::string message;  // after the display's name
  };
  std::vector<ScriptedEvent> unfinished = StackingOrderByUuid(Desktop());
  unfinished.pop_back();  // no `done`
  std::vector<ScriptedEvent> silent_window = WindowStates({{"{a}", 1, "Mute", kNormal}}, 7);
  silent_window.pop_back();  // no initial_state
  const Case cases[] = {
      {"stacking order never finished", {{Globals(18), unfinished}}, " did not list its windows"},
      {"a window that never says all",
       {{Globals(18), StackingOrderByUuid({{"{a}", 1, "Mute", kNormal}}), silent_window}},
       " did not list its windows"},
      {"a uuid longer than any KWin's", KWinByUuid({{std::string(65, 'u'), 1, "Long", kNormal}}),
       " did not list its windows"},
      {"compositor error",
       {{Globals(18), {{1, 0, RequestWriter().Uint(kManager).Uint(0).String("no").bytes()}}}},
       " did not list its windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCompositor compositor(c.script);
    const ProgramRun run = RunOn(compositor);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(compositor.socket_path() + "\"" + c.message), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
  }
}

}  // namespace
