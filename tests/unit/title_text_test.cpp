/*
 * Checks how raw window titles become the text of a report row. The first test covers conversion
 * to UTF-8 from each encoding, the second the cut that fits text into a byte limit without
 * splitting a character. The third ties the two together: the shortcut that builds a row's title
 * must give the same bytes as converting the whole title and then cutting it at 254.
 */
#include "title_text.hpp"

#include <gtest/gtest.h>

#include <string>

// Invalid UTF-8 gives one U+FFFD per offending byte, so the two-byte fragment E2 82 becomes two of
// them and the encoded surrogate three. Some literals are split in two because a hex escape would
// otherwise swallow a following letter or digit, and the NUL case passes its length because the
// literal would otherwise end at the NUL.
TEST(TitleToUtf8, ConvertsEachEncodingToValidUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    TitleEncoding encoding;
    std::string utf8;
  };
  const Case cases[] = {
      {"utf8 passes through", "Notes \xE2\x80\x94 \xF0\x9F\x93\x9D", TitleEncoding::kUtf8,
       "Notes \xE2\x80\x94 \xF0\x9F\x93\x9D"},
      {"stray byte replaced",
       "a\xFF"
       "b",
       TitleEncoding::kUtf8,
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence replaced", "a\xE2\x82", TitleEncoding::kUtf8,
       "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong replaced", "\xC0\xAF", TitleEncoding::kUtf8, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate replaced", "\xED\xA0\x80", TitleEncoding::kUtf8,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ends at NUL", std::string("ab\0cd", 5), TitleEncoding::kUtf8, "ab"},
      {"latin1 to utf8", "Caf\xE9 Z\xFCrich \xFF", TitleEncoding::kLatin1,
       "Caf\xC3\xA9 Z\xC3\xBCrich \xC3\xBF"},
      {"compound ascii kept, right half dropped", "Plain\x1B-A\xE9 text",
       TitleEncoding::kCompoundText, "Plain text"},
      {"compound multi-byte left half dropped", "ab\x1B$(B\x30\x21\x1B(Bcd",
       TitleEncoding::kCompoundText, "abcd"},
      {"compound direction markers dropped",
       "\x9B"
       "1]left\x9B]",
       TitleEncoding::kCompoundText, "left"},
      {"compound cut escape", "ok\x1B$", TitleEncoding::kCompoundText, "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TitleToUtf8(c.bytes, c.encoding), c.utf8) << c.name;
  }
}

// The result is the longest length within the limit that ends on a character boundary. With
// three-byte characters a limit of 8 gives 6, a limit of 2 gives 0, and 254 gives 84 * 3 = 252.
TEST(Utf8CutLength, NeverSplitsACharacter) {
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // three three-byte characters
  EXPECT_EQ(Utf8CutLength(euros, 9), 9u);
  EXPECT_EQ(Utf8CutLength(euros, 8), 6u);
  EXPECT_EQ(Utf8CutLength(euros, 6), 6u);
  EXPECT_EQ(Utf8CutLength(euros, 2), 0u);
  EXPECT_EQ(Utf8CutLength("plain ascii", 5), 5u);
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "\xE2\x82\xAC";
  EXPECT_EQ(Utf8CutLength(long_title, 254), 252u);
}

TEST(ReportableTitle, KeepsWhatARowOfTheWholeTitleShows) {
  std::string euros, latin1;
  for (int i = 0; i < 30000; ++i) euros += "\xE2\x82\xAC";  // 90,000 bytes
  for (int i = 0; i < 500; ++i) latin1 += "\xE9";
  struct Case {
    const char* name;
    std::string bytes;
    TitleEncoding encoding;
  };
  // Each long input puts a difficulty near the limit. After 253 letters a four-byte character no
  // longer fits, so the cut falls at 253. Each Latin-1 E9 doubles to two bytes, so 127 of them
  // fill the 254. In the compound text the first letter `b` comes only after 601 other bytes, so
  // looking at just the first 254 bytes of input would miss it.
  const Case cases[] = {
      {"long UTF-8", euros, TitleEncoding::kUtf8},
      {"character cut where the reading stops", std::string(253, 'a') + "\xF0\x9F\x93\x9D",
       TitleEncoding::kUtf8},
      {"invalid bytes where the reading stops", std::string(255, 'a') + "\xFF\xFF\xFF\xFF",
       TitleEncoding::kUtf8},
      {"long Latin-1", latin1, TitleEncoding::kLatin1},
      {"compound text, escapes first", std::string(600, '\x9B') + "]" + std::string(300, 'b'),
       TitleEncoding::kCompoundText},
      {"short", "Notes", TitleEncoding::kUtf8},
  };
  for (const Case& c : cases) {
    // The slow way, converting everything and cutting last, is the reference for what
    // ReportableTitle keeps.
    const std::string whole = TitleToUtf8(c.bytes, c.encoding);
    std::string kept;
    ReportableTitle(c.bytes, c.encoding, kept);
    EXPECT_EQ(kept, whole.substr(0, Utf8CutLength(whole, 254))) << c.name;
    EXPECT_LE(kept.size(), 254u) << c.name;
  }
}
