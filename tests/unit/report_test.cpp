// Whole reports of the program, run against scripted desktops.
#include <gtest/gtest.h>

#include <string>

#include "fake_desktop.hpp"
#include "program_run.hpp"

namespace {

// The start shared by reports whose idle time comes to 0. Cases with another idle time, such as
// WalkThrough with 12, spell out the whole text instead.
const std::string kHead = "Quorbelin Drovenik\nIdle time: 0\nFront;Title;\n";

FakeWindow Visible(std::uintptr_t id, std::string text, TextAnswer answer = TextAnswer::kReplies) {
  return {id, true, std::move(text), answer};
}

// No text answer is given here because a hidden window is never sent the text request.
FakeWindow Hidden(std::uintptr_t id, std::string text) { return {id, false, std::move(text)}; }

// `name` also becomes the test's name in GoogleTest, so it must be unique within the suite and
// made of letters, digits and underscores.
struct ReportCase {
  const char* name;
  FakeDesktopScript desktop;
  std::string report;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ReportCase& report_case, std::ostream* out) { *out << report_case.name; }

class Report : public testing::TestWithParam<ReportCase> {};

// The script has to be in place before the run, which reads the desktop through it. Output is
// compared as a whole string, so an extra row, a missing newline or a changed byte fails the case.
TEST_P(Report, IsExactlyAsExpected) {
  ScriptFakeDesktop(GetParam().desktop);
  const ProgramRun run = RunWindowsList();
  EXPECT_EQ(run.out, GetParam().report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

// Longer than the 254 bytes that a text limit of 255 leaves once the terminating NUL is counted.
const std::string k300(300, 'w');

// A script gives the windows, the successive answers to "which window is in front", the clock, the
// last input time and whether that last query fails. Front answers are used up one per row, the
// last one standing for later rows: {0x1, 0x2} marks both Old and New. Idle time is the unsigned
// 32-bit difference in whole seconds: 12500 - 0 gives 12, and 700 - (0xFFFFFFFF - 299) wraps to
// 1000 ms, which gives 1. Each line-break byte becomes its own space, so "\r\n" leaves two and a
// title cannot start a row of its own.
INSTANTIATE_TEST_SUITE_P(
    Desktops, Report,
    testing::Values(
        ReportCase{
            "WalkThrough",
            {{Visible(0x10, "Notes"), Hidden(0x11, "Secret"), Visible(0x12, "")}, {0x10}, 12500, 0},
            "Quorbelin Drovenik\nIdle time: 12\nFront;Title;\nX;Notes\n"},
        ReportCase{"NoWindowsAtAll", {}, kHead},
        ReportCase{
            "NoVisibleWindowWithATitle", {{Hidden(0x1, "Secret"), Visible(0x2, "")}, {0x2}}, kHead},
        ReportCase{
            "SemicolonsAreWrittenAsTheyAre", {{Visible(0x1, "a;b")}, {0x1}}, kHead + "X;a;b\n"},
        ReportCase{"SingleSpaceTitle", {{Visible(0x1, " ")}, {0x2}}, kHead + " ; \n"},
        ReportCase{"QuotesAndTabsAreWrittenAsTheyAre",
                   {{Visible(0x1, "say \"hi\"\tnow")}},
                   kHead + " ;say \"hi\"\tnow\n"},
        ReportCase{"LongTitleKeepsFirst254Bytes",
                   {{Visible(0x1, k300)}},
                   kHead + " ;" + k300.substr(0, 254) + "\n"},
        ReportCase{"EightBitBytesPassUnconverted",
                   {{Visible(0x1, "caf\xe9 \x80\xff")}},
                   kHead + " ;caf\xe9 \x80\xff\n"},
        ReportCase{"LineBreaksInATitleBecomeSpaces",
                   {{Visible(0x1, "one\r\ntwo\rthree\nX;four")}, {0x1}},
                   kHead + "X;one  two three X;four\n"},
        ReportCase{"SameTitleTwiceGivesTwoRowsInEnumerationOrder",
                   {{Visible(0x2, "Twin"), Visible(0x1, "Twin")}, {0x1}},
                   kHead + " ;Twin\nX;Twin\n"},
        ReportCase{"FrontWindowWithoutTitleMarksNoRow",
                   {{Visible(0x1, "One"), Visible(0x2, ""), Visible(0x3, "Three")}, {0x2}},
                   kHead + " ;One\n ;Three\n"},
        ReportCase{"NoWindowInFrontMarksNoRow",
                   {{Visible(0x1, "One"), Visible(0x2, "Two")}, {}},
                   kHead + " ;One\n ;Two\n"},
        ReportCase{"FrontChangingMidwayMarksTwoRows",
                   {{Visible(0x1, "Old"), Visible(0x2, "New")}, {0x1, 0x2}},
                   kHead + "X;Old\nX;New\n"},
        ReportCase{"NullHandleIsSkipped",
                   {{Visible(0x0, "Ghost"), Visible(0x1, "Real")}},
                   kHead + " ;Real\n"},
        ReportCase{"HungWindowKeepsItsRowFromTheSystemCaption",
                   {{Visible(0x1, "Frozen", TextAnswer::kHangs), Visible(0x2, "Fine")}, {0x1}},
                   kHead + "X;Frozen\n ;Fine\n"},
        ReportCase{"WindowGoneBeforeItsTitleGetsNoRow",
                   {{Visible(0x1, "Gone", TextAnswer::kFails), Visible(0x2, "Here")}},
                   kHead + " ;Here\n"},
        ReportCase{"IdleTimeAcrossTheCounterWrap",
                   {{}, {}, 700, 0xFFFFFFFFu - 299},
                   "Quorbelin Drovenik\nIdle time: 1\nFront;Title;\n"},
        ReportCase{"FailedLastInputQueryReportsZero",
                   {{}, {}, 123456, 0, /*last_input_fails=*/true},
                   kHead}),
    [](const testing::TestParamInfo<ReportCase>& param) { return param.param.name; });

}  // namespace
