// The whole program on a Wayland desktop whose compositor follows a script:
// the wire protocol, the wlroots window list, and the report made of it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "companion_listener.hpp"
#include "companion_socket.hpp"
#include "deadline.hpp"
#include "program_run.hpp"
#include "scripted_compositor.hpp"
#include "wayland_display.hpp"

namespace {

constexpr std::uint32_t kRegistry = 2;              // the client's first new object
// Id 3 went to the callback of that round trip. Client ids follow the order in which the program
// creates objects, so one more object created earlier would shift this number, and the scripted
// events would reach the wrong object.
constexpr std::uint32_t kManager = 4;               // bound after the registry's round trip
constexpr std::uint32_t kFirstHandle = 0xFF000000;  // compositors number their objects from here

const char kHead[] = "Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n";

// The registry's `global` event: the name the client binds by, the interface and the version
// offered.
ScriptedEvent Global(std::uint32_t name, const char* interface, std::uint32_t version) {
  return {kRegistry, 0, RequestWriter().Uint(name).String(interface).Uint(version).bytes()};
}

// The manager stands between two other globals, so the program has to find it by interface and
// bind it by its name, 2, not by its position.
std::vector<ScriptedEvent> Globals() {
  return {Global(1, "wl_seat", 7), Global(2, "zwlr_foreign_toplevel_manager_v1", 3),
          Global(3, "wl_output", 4)};
}

// The manager's `toplevel` event, which introduces a new handle. It must come before any event
// addressed to that handle.
ScriptedEvent Announce(std::uint32_t handle) {
  return {kManager, 0, RequestWriter().Uint(handle).bytes()};
}
ScriptedEvent Title(std::uint32_t handle, const std::string& title) {
  return {handle, 0, RequestWriter().String(title).bytes()};
}
// An array on the wire is its length in bytes followed by its elements, so {0, 2} is sent as 8, 0,
// 2. Elements are four bytes each, so no padding is needed. State 2 is the activated one, which
// puts X in a row.
ScriptedEvent State(std::uint32_t handle, std::vector<std::uint32_t> states) {
  RequestWriter array;
  for (const std::uint32_t state : states) array.Uint(state);
  return {handle, 4,
          RequestWriter().Uint(static_cast<std::uint32_t>(array.bytes().size())).bytes() +
              array.bytes()};
}
// `done` closes a group of property events; the program may treat what came before it as complete.
ScriptedEvent Done(std::uint32_t handle) { return {handle, 5, {}}; }
ScriptedEvent Closed(std::uint32_t handle) { return {handle, 6, {}}; }

// A desktop of four toplevels: one in front, one with bytes that are not
// UTF-8, one that closes while the list is read, one whose properties trail
// its announcement by a round trip.
CompositorScript FourToplevels() {
  const std::uint32_t editor = kFirstHandle, bad = kFirstHandle + 1, gone = kFirstHandle + 2,
                      late = kFirstHandle + 3;
  // One inner list per sync: the globals before the first answer, the windows before the second,
  // the rest of `late` before the third. A client that stopped after two round trips would miss
  // the `done` of `late`.
  return {{Globals(),
           {Announce(editor), Title(editor, "Editor"), State(editor, {0, 2}), Done(editor),
            Announce(bad), Title(bad, "Bad \xFF byte"), State(bad, {}), Done(bad), Announce(gone),
            Title(gone, "Gone"), Done(gone), Closed(gone), Announce(late), Title(late, "Late")},
           {State(late, {1}), Done(late)}}};
}

// Keeps the machine's own session out of the tests. The program runs inside this process, so
// changes to the environment reach it directly.
class WaylandReport : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::getenv("TEST_TMPDIR") ? std::getenv("TEST_TMPDIR") : "/tmp";
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);  // no session bus in there
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The variable would otherwise outlive the test and point later runs in this process at a socket
  // that is gone.
  void TearDown() override { unsetenv("WAYLAND_DISPLAY"); }

  // The compositor is already listening when it is passed in, so the run can connect at once.
  ProgramRun RunOn(ScriptedCompositor& compositor) {
    setenv("WAYLAND_DISPLAY", compositor.socket_path().c_str(), 1);
    return RunWindowsList();
  }

 private:
  std::string runtime_;
};

// A split at 13 falls inside a message each time. In the first sending it leaves the 8-byte
// header, the name and one byte of the interface's length; in the second, the 12-byte announcement
// and one byte of the next header. The client must keep such remainders until the next read. The
// closed window gets no row, and the FF byte is shown as U+FFFD.
TEST_F(WaylandReport, ListsAnnouncedToplevelsInOrderWithTheActivatedOneInFront) {
  for (const std::size_t split_at : {std::size_t{0}, std::size_t{13}}) {
    SCOPED_TRACE(split_at ? "events split across reads" : "events whole");
    CompositorScript script = FourToplevels();
    script.split_at = split_at;
    ScriptedCompositor compositor(script);
    const ProgramRun run = RunOn(compositor);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, std::string(kHead) +
                           "X;Editor\n"
                           " ;Bad \xEF\xBF\xBD byte\n"
                           " ;Late\n");
  }
}

// Request 7 on a handle is `destroy`, and request 0 on the manager is `stop`. All four handles
// must be destroyed, including the one the compositor closed and the one completed late.
TEST_F(WaylandReport, LetsGoOfEveryHandleAndStopsTheManagerLastBeforeLeaving) {
  ScriptedCompositor compositor(FourToplevels());
  RunOn(compositor);
  const std::vector<std::string> requests = compositor.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), std::to_string(kManager) + ".0") << "stop, and nothing after it";
  for (std::uint32_t handle = kFirstHandle; handle < kFirstHandle + 4; ++handle) {
    const std::string destroy = std::to_string(handle) + ".7";
    EXPECT_NE(std::find(requests.begin(), requests.end(), destroy), requests.end()) << destroy;
  }
}

// A companion of the compositor's display that answers the run's question,
// once it comes, with `answer`.
std::thread Companion(const ScriptedCompositor& compositor,
                      std::function<void(CompanionListener&)> answer) {
  CompanionListener::Outcome outcome;
  std::string problem;
  // Opened on the calling thread, so the socket exists before the run looks for it. The lambda
  // below copies the shared pointer, which keeps the listener alive until the answer is given.
  std::shared_ptr<CompanionListener> companion =
      CompanionListener::Open(CompanionSocketPath(compositor.socket_path()), outcome, problem);
  EXPECT_NE(companion, nullptr) << problem;
  return std::thread([companion, answer] {
    // The wait ends after 10 seconds, so joining the thread cannot hang when the run never asks.
    pollfd asked{companion ? companion->fd() : -1, POLLIN, 0};
    if (companion && poll(&asked, 1, 10000) == 1) answer(*companion);
  });
}

// 61999 ms is reported as 61, since the part of a second is dropped. The text is compared only up
// to "Front", because this test is about the idle line.
TEST_F(WaylandReport, TheIdleTimeComesFromTheCompanionWhenOneRuns) {
  ScriptedCompositor compositor(FourToplevels());
  std::thread answering =
      Companion(compositor, [](CompanionListener& companion) { companion.AnswerWaiting(61999); });
  const ProgramRun run = RunOn(compositor);
  answering.join();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, run.out.find("Front")), "Quorbelin Drovenik\nIdle time: 61\n");
}

// Releases a scripted compositor that no run connected to.
std::vector<std::string> RequestsOfUnasked(ScriptedCompositor& compositor) {
  // Connecting and closing at once lets the compositor's accept return and its next read find the
  // end of the stream. Without this its thread would wait in accept forever, and so would Requests
  // and the destructor. No bytes are sent, so the list comes back empty.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, compositor.socket_path().c_str(), sizeof address.sun_path - 1);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  close(fd);
  return compositor.Requests();
}

// A companion that keeps the window list answers the whole snapshot, and the
// compositor is not connected to; one that cannot list them leaves it to the
// compositor, and one that stops half-way is one line at the deadline.
TEST_F(WaylandReport, ACompanionThatKeepsTheWindowListAnswersInsteadOfTheCompositor) {
  const std::string from_compositor = " ;Editor\n ;Bad \xEF\xBF\xBD byte\n ;Late\n";
  // A row is a front mark, the title's length in bytes and the title: "1 10 Bad \xFF byte" is in
  // front, with 4 + 1 + 5 bytes. A length of 0 gives no row. The list counts only when it is
  // complete: without the closing "end", or with a length of 60 where 11 bytes follow, the partial
  // rows are dropped and the compositor is asked. In those cases the idle time still comes from
  // the companion.
  const struct {
    const char* name;
    std::string rows;  // after "61999\nwindows\n"; the connection then closes
    bool hold;         // the companion says nothing more until the run has given up
    std::string out;   // after the idle line
    bool compositor_asked;
  } cases[] = {
      {"the companion's rows", "0 6 Editor\n1 10 Bad \xFF byte\n0 0 \nend\n", false,
       "Front;Title;\n ;Editor\nX;Bad \xEF\xBF\xBD byte\n", false},
      {"no rows", "end\n", false, "Front;Title;\n", false},
      {"cannot list them", "unavailable\n", false, "Front;Title;\nX" + from_compositor.substr(1),
       true},
      {"rows cut short", "0 6 Editor\n", false, "Front;Title;\nX" + from_compositor.substr(1),
       true},
      {"a length that lies", "0 60 Editor\nend\n", false,
       "Front;Title;\nX" + from_compositor.substr(1), true},
      {"silent after its first words", "", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCompositor compositor(FourToplevels());
    std::thread answering = Companion(compositor, [&c](CompanionListener& companion) {
      // Covers both sendings, with the pause of the silent case in between.
      const Deadline deadline(kDesktopAnswerMs * 2);
      for (const int client : companion.AcceptWaiting()) {
        SendWhole(client, std::string("61999\n") + std::string(kCompanionWindowsFollow), deadline);
        // Sleeps 300 ms past the limit the run allows, so the run gives up before anything more is
        // sent; usleep counts in microseconds.
        if (c.hold) usleep((kDesktopAnswerMs + 300) * 1000);
        SendWhole(client, c.rows, deadline);
        // Closing is what tells the run that no more rows are coming, so a list cut short is
        // noticed without waiting for the deadline.
        close(client);
      }
    });
    const ProgramRun run = RunOn(compositor);
    answering.join();
    // Silence is treated differently from a broken list: the run has used up its time, so it fails
    // with a message and does not turn to the compositor.
    if (c.hold) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("windows-list-idled did not pass on the windows"), std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, "Quorbelin Drovenik\nIdle time: 61\n" + c.out);
    }
    // A compositor the run never reached is still waiting for a client and has to be released
    // first; calling Requests on it directly would block.
    const std::vector<std::string> requests =
        c.compositor_asked ? compositor.Requests() : RequestsOfUnasked(compositor);
    EXPECT_EQ(!requests.empty(), c.compositor_asked);
  }
}

// The title of 300 bytes is cut to 252, the last multiple of three within 254. "\r\n" becomes two
// spaces, one for each byte, and the window without a title gets no row.
TEST_F(WaylandReport, TitlesAreCutAtACharacterAndKeepToOneLine) {
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "\xE2\x82\xAC";  // 300 bytes of euro signs
  const std::uint32_t a = kFirstHandle, b = kFirstHandle + 1, c = kFirstHandle + 2;
  ScriptedCompositor compositor(
      {{Globals(),
        {Announce(a), Title(a, long_title), Done(a), Announce(b), Title(b, "one\ntwo\r\nthree"),
         Done(b), Announce(c), Done(c)}}});  // no title: no row
  const ProgramRun run = RunOn(compositor);
  EXPECT_EQ(run.out,
            std::string(kHead) + " ;" + long_title.substr(0, 252) + "\n" + " ;one two  three\n");
}

// The second announcement updates the existing entry and keeps its place: `a` stays ahead of `b`
// although its new title and state arrive last.
TEST_F(WaylandReport, AHandleAnnouncedAgainIsOneWindowWithItsLatestTitleAndState) {
  const std::uint32_t a = kFirstHandle, b = kFirstHandle + 1;
  ScriptedCompositor compositor(
      {{Globals(),
        {Announce(a), Title(a, "Old"), State(a, {}), Done(a), Announce(b), Title(b, "Other"),
         Done(b), Announce(a), Title(a, "New"), State(a, {2}), Done(a)}}});
  const ProgramRun run = RunOn(compositor);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, std::string(kHead) + "X;New\n ;Other\n");
}

// COSMIC: the windows of ext_foreign_toplevel_list_v1, each with the state of
// the COSMIC object the program asks for as the window is announced (ids 7,
// 8, ... in announcement order, after the list 4, COSMIC's global 5 and the
// round trip 6). What a handle says applies at its `done`.
TEST_F(WaylandReport, CosmicListsTheExtListWithCosmicStatesAppliedAtDone) {
  constexpr std::uint32_t kList = 4, kFirstCosmic = 7;
  const std::uint32_t files = kFirstHandle, terminal = kFirstHandle + 1, gone = kFirstHandle + 2;
  // These builders use the ext protocol's own event numbers, which differ from the wlroots ones
  // above: on a handle 0 is closed, 1 is done and 2 is title.
  auto toplevel = [&](std::uint32_t handle) {
    return ScriptedEvent{kList, 0, RequestWriter().Uint(handle).bytes()};
  };
  auto title = [](std::uint32_t handle, const char* text) {
    return ScriptedEvent{handle, 2, RequestWriter().String(text).bytes()};
  };
  auto done = [](std::uint32_t handle) { return ScriptedEvent{handle, 1, {}}; };
  // An array of one element: its length of 4 bytes, then the value. It is addressed to the COSMIC
  // object, while the `done` that applies it comes on the window's ext handle.
  auto state = [](std::uint32_t cosmic, std::uint32_t value) {
    return ScriptedEvent{cosmic, 8, RequestWriter().Uint(4).Uint(value).bytes()};
  };
  const std::vector<ScriptedEvent> globals = {Global(1, "ext_foreign_toplevel_list_v1", 1),
                                              Global(2, "zcosmic_toplevel_info_v1", 3)};
  for (const std::size_t split_at : {std::size_t{0}, std::size_t{13}}) {
    SCOPED_TRACE(split_at ? "events split across reads" : "events whole");
    // All of this is sent in one go, before the client has created objects 7 and 8. It works
    // because the client handles events in order and asks for the COSMIC object on each
    // announcement, so the id exists by the time its state is read. The first `done` of a window
    // applies its title and the second its state. "Not applied yet" has no `done` after it, so the
    // row still says Terminal.
    CompositorScript script = {{globals,
                                {toplevel(files),
                                 title(files, "Files"),
                                 done(files),
                                 state(kFirstCosmic, 2),
                                 done(files),
                                 toplevel(terminal),
                                 title(terminal, "Terminal"),
                                 done(terminal),
                                 state(kFirstCosmic + 1, 1),
                                 done(terminal),
                                 title(terminal, "Not applied yet"),
                                 toplevel(gone),
                                 title(gone, "Gone before its state"),
                                 done(gone),
                                 {gone, 0, {}}}}};
    script.split_at = split_at;
    ScriptedCompositor compositor(script);
    const ProgramRun run = RunOn(compositor);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, std::string(kHead) + "X;Files\n ;Terminal\n");
  }
}

TEST_F(WaylandReport, ADesktopThatCannotBeReadIsOneLineOnStandardError) {
  struct Case {
    const char* name;
    CompositorScript script;
    std::string message;  // after "windows-list: " and the display's name
  };
  std::vector<ScriptedEvent> without_manager = {Global(1, "wl_seat", 7)};
  // The three fail at different stages. The first gets its globals but finds no window list among
  // them. The second receives a `wl_display.error` (object 1, event 0) in place of windows, on the
  // second round trip. The third connects but never has a sync answered, so the run ends only when
  // its own time limit passes.
  const Case cases[] = {
      {"no window list offered",
       {{without_manager}},
       " offers no window list that windows-list can read"},
      {"compositor error",
       {{Globals(), {{1, 0, RequestWriter().Uint(kManager).Uint(0).String("no").bytes()}}}},
       " did not list its windows"},
      {"compositor gone quiet", {{}, false}, " did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCompositor compositor(c.script);
    const ProgramRun run = RunOn(compositor);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(compositor.socket_path()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The first newline must also be the last character, which rules out a second line as well as
    // a missing line end.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
  }
}

TEST_F(WaylandReport, ANameWithNoCompositorBehindItIsOneLineOnStandardError) {
  // A name that is not an absolute path is looked up in XDG_RUNTIME_DIR, which SetUp has pointed
  // at the test folder, where no such socket exists.
  setenv("WAYLAND_DISPLAY", "no-such-wayland-display", 1);
  const ProgramRun run = RunWindowsList();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the message and leaves the reason after it open.
  EXPECT_EQ(run.err.rfind(
                "windows-list: cannot connect to Wayland display \"no-such-wayland-display\"", 0),
            0u)
      << run.err;
}

}  // namespace
