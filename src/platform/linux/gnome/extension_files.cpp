#include "extension_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

std::vector<std::string> SupportedShellVersions(const std::string& folder) {
  // A metadata.json is a few hundred bytes; more is not ours to read.
  constexpr std::size_t kLongest = 64 * 1024;
  // Read with the system calls themselves: a file stream would link in all of
  // the C++ library's locales, thousands of relocations that every run of the
  // static program applies at start.
  const int fd = open((folder + "/metadata.json").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string json(kLongest, '\0');
  std::size_t got = 0;
  while (got < json.size()) {
    const ssize_t n = read(fd, json.data() + got, json.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  json.resize(got);
  return ShellVersionsInMetadata(json);
}
