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
