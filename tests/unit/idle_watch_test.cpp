// windows-list-idled's arithmetic against a compositor that follows a script:
// which notification it asks for, and the time since the last input that the
// notifications' events give, whatever order they come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "idle_protocols.hpp"
#include "idle_watch.hpp"
#include "scripted_compositor.hpp"
#include "wayland_display.hpp"

namespace {

// The client's objects, in the order it makes them: the registry, the
// connection's round trip, the notifier, then a seat and its notification
// for each seat.
constexpr std::uint32_t kRegistry = 2, kNotifier = 4, kFirstSeat = 5, kFirstNotification = 6;
constexpr std::uint32_t kSecondNotification = 8;

std::uint64_t fake_now_ms = 0;
std::uint64_t FakeClock() { return fake_now_ms; }

ScriptedEvent Global(std::uint32_t name, const char* interface, std::uint32_t version) {
  return {kRegistry, 0, RequestWriter().Uint(name).String(interface).Uint(version).bytes()};
}
ScriptedEvent GlobalRemove(std::uint32_t name) {
  return {kRegistry, 1, RequestWriter().Uint(name).bytes()};
}
ScriptedEvent Idled(std::uint32_t notification) { return {notification, 0, {}}; }
ScriptedEvent Resumed(std::uint32_t notification) { return {notification, 1, {}}; }

// The events of one round trip, delivered when the clock says `at_ms`, and
// the idle time expected right after. Seats n are globals named n + 1.
struct Step {
  std::uint64_t at_ms;
  std::vector<ScriptedEvent> events;
  std::uint64_t idle_ms;
};

struct ArithmeticCase {
  const char* name;
  int seats;
  std::vector<Step> steps;
};

class IdleWatchTest : public ::testing::Test {
 protected:
  // Connects to `compositor`, starts the watch and returns the display.
  std::unique_ptr<WaylandDisplay> Connect(ScriptedCompositor& compositor, IdleWatch& watch,
                                          bool& started) {
    std::string problem;
    namespace ip = idle_protocols;
    auto display = WaylandDisplay::Connect(compositor.socket_path(), Deadline(kDesktopAnswerMs),
                                           {ip::kSeat, ip::kExtNotifier, ip::kKdeIdle}, problem);
    EXPECT_NE(display, nullptr) << problem;
    started = display != nullptr && watch.Start(*display) && display->RoundTrip(watch);
    return display;
  }
};

TEST_F(IdleWatchTest, AsksForTheBestNotificationTheCompositorOffers) {
  struct Case {
    const char* name;
    std::vector<ScriptedEvent> globals;
    IdleWatch::Protocol protocol;
    std::string request;  // the notifier's request that makes the notification
  } cases[] = {
      {"ext version 2: input only",
       {Global(1, "wl_seat", 7), Global(2, "ext_idle_notifier_v1", 2)},
       IdleWatch::Protocol::kExtInput,
       "4.2"},
      {"ext version 1 before KDE's",
       {Global(1, "org_kde_kwin_idle", 1), Global(2, "wl_seat", 7),
        Global(3, "ext_idle_notifier_v1", 1)},
       IdleWatch::Protocol::kExt,
       "4.1"},
      {"KDE's alone",
       {Global(1, "wl_seat", 7), Global(2, "org_kde_kwin_idle", 1)},
       IdleWatch::Protocol::kKde,
       "4.0"},
      {"no idle protocol", {Global(1, "wl_seat", 7)}, IdleWatch::Protocol::kNone, ""},
      {"no seat", {Global(1, "ext_idle_notifier_v1", 2)}, IdleWatch::Protocol::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCompositor compositor({{c.globals}});
    IdleWatch watch(FakeClock);
    bool started = false;
    {
      auto display = Connect(compositor, watch, started);
      ASSERT_NE(display, nullptr);
      EXPECT_EQ(IdleWatch::Choose(*display), c.protocol);
    }
    EXPECT_EQ(started, c.protocol != IdleWatch::Protocol::kNone);
    const std::vector<std::string> requests = compositor.Requests();
    if (!c.request.empty()) {
      EXPECT_NE(std::find(requests.begin(), requests.end(), c.request), requests.end());
    }
  }
}

TEST_F(IdleWatchTest, IdleTimeFollowsTheNotifications) {
  const std::uint32_t one = kFirstNotification, two = kSecondNotification;
  const ArithmeticCase cases[] = {
      {"idled: the last input was one threshold earlier",
       1,
       {{5000, {Idled(one)}, 1000}, {8000, {}, 4000}, {65000, {}, 61000}}},
      {"resumed: input now", 1, {{5000, {Idled(one)}, 1000}, {9000, {Resumed(one)}, 0}}},
      {"a compositor that never says idled: never idle", 1, {{5000, {}, 0}, {600000, {}, 0}}},
      {"resumed with no idled before it",
       1,
       {{3000, {Resumed(one)}, 0}, {5000, {Idled(one)}, 1000}, {7000, {}, 3000}}},
      {"idled twice: the first one tells the last input",
       1,
       {{5000, {Idled(one)}, 1000}, {7000, {Idled(one)}, 3000}}},
      {"idled and resumed in one read", 1, {{5000, {Idled(one), Resumed(one)}, 0}}},
      {"resumed and idled in one read", 1, {{5000, {Resumed(one), Idled(one)}, 1000}}},
      {"resumed twice, then idle again",
       1,
       {{5000, {Idled(one)}, 1000},
        {6000, {Resumed(one), Resumed(one)}, 0},
        {9000, {Idled(one)}, 1000}}},
      {"events of other objects change nothing",
       1,
       {{5000, {Idled(kFirstSeat), Idled(kNotifier), Idled(999)}, 0}}},
      {"a seat that goes while active keeps no one active",
       2,
       {{5000, {Idled(one)}, 0}, {6000, {GlobalRemove(3)}, 2000}}},
      {"a seat that comes later is followed from then on",
       1,
       // Its notification is made after the round trip that announced it:
       // after the calls 8 and 9, the seat is 10 and its notification 11.
       {{5000, {Idled(one)}, 1000},
        {6000, {Global(9, "wl_seat", 7)}, 0},
        {8000, {Idled(11)}, 1000},
        {9000, {}, 2000}}},
      {"two seats: idle only once both are, since the later one's last input",
       2,
       {{5000, {Idled(one)}, 0},
        {6000, {Idled(two)}, 1000},
        {9000, {}, 4000},
        {9500, {Resumed(one)}, 0},
        {12000, {Idled(one)}, 1000}}},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedEvent> globals = {Global(1, "ext_idle_notifier_v1", 1)};
    for (int seat = 0; seat < c.seats; ++seat) globals.push_back(Global(2 + seat, "wl_seat", 7));
    CompositorScript script{{globals, {}}};
    for (const Step& step : c.steps) script.before_sync.push_back(step.events);
    ScriptedCompositor compositor(script);
    IdleWatch watch(FakeClock);
    bool started = false;
    auto display = Connect(compositor, watch, started);
    ASSERT_TRUE(started);
    EXPECT_EQ(watch.IdleMs(1000), 0u);  // no seat idle yet
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at_ms);
      fake_now_ms = step.at_ms;
      ASSERT_TRUE(display->RoundTrip(watch));
      ASSERT_TRUE(watch.FollowSeats(*display));
      EXPECT_EQ(watch.IdleMs(step.at_ms), step.idle_ms);
    }
  }
}

}  // namespace
