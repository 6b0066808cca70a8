#include "script_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The signals that end a run by default and can be caught. While the file
// exists they remove it first; one that the run inherited as ignored stays so.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction saved_actions[sizeof kEndingSignals / sizeof kEndingSignals[0]];
bool caught[sizeof kEndingSignals / sizeof kEndingSignals[0]];

// The signal handler's copy of the path: it may use no allocation.
char signal_path[4096];

void RemoveAndEnd(int signal_number) {
  unlink(signal_path);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void CatchEndingSignals() {
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    struct sigaction removing {};
    removing.sa_handler = RemoveAndEnd;
    sigfillset(&removing.sa_mask);
    caught[i] = sigaction(kEndingSignals[i], nullptr, &saved_actions[i]) == 0 &&
                saved_actions[i].sa_handler == SIG_DFL &&
                sigaction(kEndingSignals[i], &removing, nullptr) == 0;
  }
}

void ReleaseEndingSignals() {
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    if (caught[i]) sigaction(kEndingSignals[i], &saved_actions[i], nullptr);
    caught[i] = false;
  }
}

std::string PrivateFolder() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* folder = std::getenv(variable);
    if (folder != nullptr && *folder == '/') return folder;
  }
  return "/tmp";
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void RemoveFilesNamed(const std::string& folder, const std::string& stem) {
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    if (std::strncmp(entry->d_name, stem.c_str(), stem.size()) == 0) {
      unlinkat(dirfd(entries), entry->d_name, 0);
    }
  }
  closedir(entries);
}

}  // namespace

ScriptFile::ScriptFile(std::string_view bus_id, std::string_view text, std::string& problem) {
  const std::string folder = PrivateFolder();
  const std::string stem = "windows-list-kwin-" + std::string(bus_id) + "-";
  std::string path = folder + "/" + stem + "XXXXXX";
  if (path.size() >= sizeof signal_path) {
    problem = "the folder for KWin's script has too long a name: " + folder;
    return;
  }
  RemoveFilesNamed(folder, stem);
  // The signals are caught before the file exists, so that there is no moment
  // at which a signal could leave it behind.
  std::memcpy(signal_path, path.c_str(), path.size() + 1);
  CatchEndingSignals();
  const int fd = mkstemp(signal_path);  // mode 0600
  if (fd < 0) {
    problem = "cannot write KWin's script in " + folder + ": " + std::strerror(errno);
    ReleaseEndingSignals();
    return;
  }
  path_ = signal_path;
  const bool written = WriteAll(fd, text);
  const int write_error = errno;
  if (close(fd) != 0 || !written) {
    problem =
        "cannot write KWin's script " + path_ + ": " + std::strerror(written ? errno : write_error);
    Remove();
  }
}

void ScriptFile::Remove() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  path_.clear();
  ReleaseEndingSignals();
}
