// The order of the program's questions to the desktop, and how a run ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_desktop.hpp"
#include "program_run.hpp"

namespace {

using Calls = std::vector<std::string>;

const char* const kTextRequest = " WM_GETTEXT limit=255 flags=ABORTIFHUNG|BLOCK timeout=100";

TEST(Run, AsksTheDesktopInTheRightOrder) {
  ScriptFakeDesktop({{{0x10, true, "Notes"},
                      {0x11, false, "Secret"},
                      {0x12, true, ""},
                      {0x13, true, "Frozen", TextAnswer::kHangs}},
                     {0x10},
                     12500,
                     0});
  RunWindowsList();
  const Calls expected = {
      "ConnectToDesktop",
      // idle measured once, before any window: last input first, then the clock
      "GetLastInputInfo cbSize=8",
      "GetTickCount",
      "EnumWindows data=0",
      // visible, titled: visibility, then text, then the foreground for this row
      "IsWindowVisible 0x10",
      std::string("SendMessageTimeoutA 0x10") + kTextRequest,
      "GetForegroundWindow",
      "EnumWindowsProc 0x10 -> 1",
      // hidden: never sent the text request
      "IsWindowVisible 0x11",
      "EnumWindowsProc 0x11 -> 1",
      // no title: no foreground question, no row
      "IsWindowVisible 0x12",
      std::string("SendMessageTimeoutA 0x12") + kTextRequest,
      "EnumWindowsProc 0x12 -> 1",
      // hung: the caption the system holds, then the foreground
      "IsWindowVisible 0x13",
      std::string("SendMessageTimeoutA 0x13") + kTextRequest,
      "GetWindowTextA 0x13 limit=255",
      "GetForegroundWindow",
      "EnumWindowsProc 0x13 -> 1",
      "EnumWindows returns",
  };
  EXPECT_EQ(RecordedCalls(), expected);
}

TEST(Run, NullHandleIsNotEvenAskedAboutVisibility) {
  ScriptFakeDesktop({{{0x0, true, "Ghost"}}});
  RunWindowsList();
  const Calls expected = {"ConnectToDesktop",   "GetLastInputInfo cbSize=8", "GetTickCount",
                          "EnumWindows data=0", "EnumWindowsProc 0x0 -> 1",  "EnumWindows returns"};
  EXPECT_EQ(RecordedCalls(), expected);
}

TEST(Run, EveryWindowLetsTheEnumerationGoOn) {
  ScriptFakeDesktop({{{0x1, true, "Row"},
                      {0x2, false, "Hidden"},
                      {0x3, true, ""},
                      {0x4, true, "Gone", TextAnswer::kFails},
                      {0x0, true, "Null"},
                      {0x5, true, "Last"}},
                     {0x1}});
  RunWindowsList();
  Calls results;
  for (const std::string& call : RecordedCalls()) {
    if (call.rfind("EnumWindowsProc", 0) == 0) results.push_back(call.substr(call.size() - 4));
  }
  EXPECT_EQ(results, Calls(6, "-> 1"));
}

TEST(Run, EndsWithZeroWhateverTheDesktopAnswers) {
  ScriptFakeDesktop({{{0x1, true, "Gone", TextAnswer::kFails}}, {}, 0, 0, true});
  const ProgramRun run = RunWindowsList();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(Run, FailedWritesEndWithStatusOneAndNothingOnStandardError) {
  for (Output output : {Output::kFullDisk, Output::kClosed, Output::kBrokenPipe}) {
    ScriptFakeDesktop({{{0x1, true, "Row"}}, {0x1}});
    const ProgramRun run = RunWindowsList(output);
    EXPECT_EQ(run.exit_status, 1) << static_cast<int>(output);
    EXPECT_EQ(run.err, "") << static_cast<int>(output);
    // The run still goes all the way through the windows.
    EXPECT_EQ(RecordedCalls().back(), "EnumWindows returns");
  }
}

TEST(Run, UnreachableDesktopIsOneLineOnStandardErrorAndStatusOne) {
  FakeDesktopScript desktop;
  desktop.connect_failure = "cannot open display \":42\"";
  ScriptFakeDesktop(desktop);
  const ProgramRun run = RunWindowsList();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "windows-list: cannot open display \":42\"\n");
  EXPECT_EQ(RecordedCalls(), Calls{"ConnectToDesktop"});
}

}  // namespace
