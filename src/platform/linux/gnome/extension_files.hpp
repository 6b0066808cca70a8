// What is on disk of windows-list's GNOME Shell extension: asked only when the
// shell does not serve the window list, to tell the user why.
#pragma once

#include <string>
#include <vector>

// The first folder named for the extension among those GNOME Shell reads at
// login ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS, + gnome-shell/extensions/);
// empty when there is none.
std::string InstalledExtensionFolder(const char* uuid);

// The GNOME Shell versions that the metadata.json in `folder` names
// ("shell-version"); empty when it cannot be read.
std::vector<std::string> SupportedShellVersions(const std::string& folder);

// The same from the text of a metadata.json.
std::vector<std::string> ShellVersionsInMetadata(const std::string& json);

// What windows-list's check of a GNOME Shell newer than the extension names
// found (check-gnome-shell's shell-check.txt in the extension's folder): the
// calls that shell lacks, or why it could not check. Both empty where no
// check ran.
struct ShellCheck {
  std::vector<std::string> lacks;
  std::string not_checked;
};
ShellCheck ReadShellCheck(const std::string& folder);

// The same from the text of a shell-check.txt.
ShellCheck ShellCheckInText(const std::string& text);
