#include "extension_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The versions a GNOME Shell extension's metadata.json names, as GNOME Shell
// would read them, for the line that says which versions it was made for.
TEST(ShellVersionsInMetadata, ReadsTheListWhateverTheSpacing) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> versions;
  };
  const Case cases[] = {
      {"as built", R"({"uuid": "u", "shell-version": ["45", "46"], "name": "n"})", {"45", "46"}},
      {"spread over lines",
       "{\n  \"shell-version\" :\n  [\n \"43\" ,\n\t\"44\"\n ]\n}",
       {"43", "44"}},
      {"old style", R"({"shell-version": ["3.38", "40"]})", {"3.38", "40"}},
      {"escaped quote kept", R"({"shell-version": ["4\"5"]})", {"4\"5"}},
      {"empty list", R"({"shell-version": []})", {}},
      {"no list", R"({"shell-version": "45"})", {}},
      {"not strings", R"({"shell-version": [45, 46]})", {}},
      {"no key", R"({"uuid": "u"})", {}},
      {"cut short", R"({"shell-version": ["45", "4)", {"45", "4"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellVersionsInMetadata(c.json), c.versions) << c.name;
  }
}
