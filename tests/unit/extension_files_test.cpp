#include "extension_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
      // GNOME Shell 40 to 44's, with the session modes that follow it left out
      {"legacy variant as built",
       "{\n  \"uuid\": \"u\",\n  \"shell-version\": [\"40\", \"41\", \"42\", \"43\", \"44\"],\n"
       "  \"session-modes\": [\"user\", \"unlock-dialog\"]\n}",
       {"40", "41", "42", "43", "44"}},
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

TEST(SupportedShellVersions, ReadsTheFolderMetadataUpToItsLimit) {
  char folder_template[] = "/tmp/extension-files-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  const std::string metadata = folder + "/metadata.json";
  EXPECT_EQ(SupportedShellVersions(folder), std::vector<std::string>{});  // no file
  const std::string list = R"({"uuid": "x", "shell-version": ["45", "46"]})";
  const struct {
    std::string contents;
    std::vector<std::string> versions;
  } cases[] = {
      {list, {"45", "46"}},
      // past the 64 KB a metadata file is read to, the list is not seen
      {std::string(64 * 1024, ' ') + list, {}},
      {std::string(64 * 1024 - list.size(), ' ') + list, {"45", "46"}},
  };
  for (const auto& c : cases) {
    std::FILE* file = std::fopen(metadata.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.contents.data(), 1, c.contents.size(), file);
    std::fclose(file);
    EXPECT_EQ(SupportedShellVersions(folder), c.versions) << c.contents.size();
  }
  std::remove(metadata.c_str());
  rmdir(folder.c_str());
}

// What windows-list's check of a newer GNOME Shell found, as check-gnome-shell
// writes it: the line that says so, then what the shell lacks or why it could
// not be checked.
TEST(ShellCheckInText, ReadsWhatTheShellLacksOrWhyItWasNotChecked) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lacks;
    std::string not_checked;
  };
  const Case cases[] = {
      {"named", "GNOME Shell 52.0 has every call ...\n", {}, ""},
      {"lacks two",
       "GNOME Shell 52.0 lacks ...\nlacks: Meta.Window.get_title()\nlacks: "
       "Meta.Display::restacked\n",
       {"Meta.Window.get_title()", "Meta.Display::restacked"},
       ""},
      {"not checked",
       "GNOME Shell 52.0 could not ...\nnot checked: gjs is not installed\n",
       {},
       "gjs is not installed"},
      {"the first reason alone", "not checked: one\nnot checked: two", {}, "one"},
      {"no line end at the end", "lacks: Shell.Global:display", {"Shell.Global:display"}, ""},
      {"only at a line's start", "x lacks: a\n lacks: b\nlacks:c\n", {}, ""},
      {"empty", "", {}, ""},
  };
  for (const Case& c : cases) {
    const ShellCheck check = ShellCheckInText(c.text);
    EXPECT_EQ(check.lacks, c.lacks) << c.name;
    EXPECT_EQ(check.not_checked, c.not_checked) << c.name;
  }
}

TEST(ReadShellCheck, ReadsTheFolderCheckUpToItsLimit) {
  char folder_template[] = "/tmp/extension-files-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  const std::string path = folder + "/shell-check.txt";
  EXPECT_TRUE(ReadShellCheck(folder).lacks.empty());  // no file: no check ran
  const std::string line = "lacks: Meta.Window.get_title()\n";
  const struct {
    std::string contents;
    std::size_t lacks;
  } cases[] = {
      {line, 1},
      {std::string(64 * 1024 - line.size(), '\n') + line, 1},
      {std::string(64 * 1024, '\n') + line, 0},  // past the 64 KB read
  };
  for (const auto& c : cases) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.contents.data(), 1, c.contents.size(), file);
    std::fclose(file);
    EXPECT_EQ(ReadShellCheck(folder).lacks.size(), c.lacks) << c.contents.size();
  }
  std::remove(path.c_str());
  rmdir(folder.c_str());
}
