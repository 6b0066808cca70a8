#include "extension_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

// Where GNOME Shell looks for extensions, as GLib's user and system data
// folders give them.
std::vector<std::string> ExtensionFolders() {
  std::vector<std::string> data_dirs;
  if (const char* user = std::getenv("XDG_DATA_HOME"); user != nullptr && *user != '\0') {
    data_dirs.emplace_back(user);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    data_dirs.push_back(std::string(home) + "/.local/share");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  const std::string dirs =
      (system != nullptr && *system != '\0') ? system : "/usr/local/share:/usr/share";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    if (end > at) data_dirs.push_back(dirs.substr(at, end - at));
    at = end + 1;
  }
  for (std::string& dir : data_dirs) dir += "/gnome-shell/extensions/";
  return data_dirs;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The string that starts at json[at] (an opening quote); `at` ends past it.
std::string ReadString(const std::string& json, std::size_t& at) {
  std::string text;
  for (++at; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] == '\\' && at + 1 < json.size()) ++at;  // an escaped character, kept as is
    text += json[at];
  }
  ++at;
  return text;
}

}  // namespace

std::string InstalledExtensionFolder(const char* uuid) {
  for (const std::string& folder : ExtensionFolders()) {
    if (IsFolder(folder + uuid)) return folder + uuid;
  }
  return {};
}

std::vector<std::string> ShellVersionsInMetadata(const std::string& json) {
  std::vector<std::string> versions;
  const std::string key = "\"shell-version\"";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return versions;
  at = json.find_first_not_of(" \t\r\n", at + key.size());
  if (at == std::string::npos || json[at] != ':') return versions;
  at = json.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || json[at] != '[') return versions;
  for (++at; at < json.size();) {
    at = json.find_first_not_of(" \t\r\n,", at);
    if (at == std::string::npos || json[at] != '"') break;  // the end of the list, or not a string
    versions.push_back(ReadString(json, at));
  }
  return versions;
}

namespace {

// The first 64 KB of the file at `path` (empty when it cannot be read): a
// metadata.json is a few hundred bytes, a shell-check.txt a few lines; more is
// not ours to read.
std::string SmallFile(const std::string& path) {
  constexpr std::size_t kLongest = 64 * 1024;
  // Read with the system calls themselves: a file stream would link in all of
  // the C++ library's locales, thousands of relocations that every run of the
  // static program applies at start.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(kLongest, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  text.resize(got);
  return text;
}

}  // namespace

std::vector<std::string> SupportedShellVersions(const std::string& folder) {
  return ShellVersionsInMetadata(SmallFile(folder + "/metadata.json"));
}

ShellCheck ShellCheckInText(const std::string& text) {
  ShellCheck check;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    if (line.rfind("lacks: ", 0) == 0) {
      check.lacks.emplace_back(line.substr(7));
    } else if (line.rfind("not checked: ", 0) == 0 && check.not_checked.empty()) {
      check.not_checked = line.substr(13);
    }
    at = end + 1;
  }
  return check;
}

ShellCheck ReadShellCheck(const std::string& folder) {
  return ShellCheckInText(SmallFile(folder + "/shell-check.txt"));
}
