#include "companion_query.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "companion_socket.hpp"
#include "snapshot_source.hpp"
#include "title_text.hpp"

namespace {

// The idle line and the word that rows follow.
constexpr std::size_t kMaxHeadBytes = 32;
// Every row at its longest: "1 ", the length, a space, the title, a line feed.
constexpr std::size_t kMaxAnswerBytes = kMaxHeadBytes + kMaxWindows * (kTitleReadBytes + 8) + 16;

// Connects without waiting to the socket at `path` if it is a socket of this
// user's; -1 otherwise.
int ConnectToOwnSocket(const std::string& path) {
  sockaddr_un address{};
  // A runtime folder too long for any socket address in it holds no companion.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode) || file.st_uid != getuid()) {
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A Unix socket connects at once or not at all (EAGAIN: a companion too busy to accept).
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !PeerIsOwnUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

class IdleFromCompanion final : public DesktopSource {
 public:
  IdleFromCompanion(std::unique_ptr<DesktopSource> source,
                    std::unique_ptr<CompanionQuery> companion)
      : source_(std::move(source)), companion_(std::move(companion)) {}
  bool IdleMilliseconds(std::uint32_t& idle_ms) override {
    return source_->IdleMilliseconds(idle_ms) || companion_->IdleMilliseconds(idle_ms);
  }
  void VisitWindows(WindowVisitor& visitor) override { source_->VisitWindows(visitor); }

 private:
  std::unique_ptr<DesktopSource> source_;
  std::unique_ptr<CompanionQuery> companion_;
};

}  // namespace

CompanionQuery::CompanionQuery(const std::string& display)
    : fd_(ConnectToOwnSocket(CompanionSocketPath(display))), deadline_(kCompanionWaitMs) {}

CompanionQuery::~CompanionQuery() { Close(); }

void CompanionQuery::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool CompanionQuery::Receive(const Deadline& deadline) {
  char buffer[16384];
  while (fd_ >= 0) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0 && in_.size() + static_cast<std::size_t>(n) <= kMaxAnswerBytes) {
      in_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) ended_ = true;
    if (n >= 0 || errno != EAGAIN) break;  // the end, longer than any answer, or a failure
    pollfd ready{fd_, POLLIN, 0};
    if (deadline.Passed() || poll(&ready, 1, deadline.LeftMs()) < 0) return false;
  }
  Close();
  return false;
}

// The idle line, then either the end of the answer or the word that rows follow.
void CompanionQuery::ReadHead() {
  if (head_read_) return;
  head_read_ = true;
  std::size_t line = std::string::npos;
  while ((line = in_.find('\n')) == std::string::npos ||
         (!ended_ && in_.size() - line - 1 < kCompanionWindowsFollow.size())) {
    if (in_.size() > kMaxHeadBytes || !Receive(deadline_)) break;
  }
  std::uint64_t idle = 0;
  if (line == std::string::npos || !ReadCompanionAnswer(in_.substr(0, line + 1), idle)) {
    return Close();
  }
  knows_idle_ = true;
  // As GetLastInputInfo's 32-bit tick count can hold it: 49 days at most.
  idle_ms_ = idle > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(idle);
  offers_windows_ = std::string_view(in_).substr(line + 1, kCompanionWindowsFollow.size()) ==
                    kCompanionWindowsFollow;
  if (!offers_windows_) return Close();
  in_.erase(0, line + 1 + kCompanionWindowsFollow.size());
}

bool CompanionQuery::OffersWindows() {
  ReadHead();
  return offers_windows_;
}

SourceOpening CompanionQuery::ReadWindows(const Deadline& deadline, const std::string& display) {
  if (!OffersWindows()) return SourceOpening::NotThisDesktop();
  offers_windows_ = false;  // read once
  while (Receive(deadline)) {
  }
  if (!ended_) {
    Close();
    if (!deadline.Passed()) return SourceOpening::NotThisDesktop();
    return SourceOpening::Failed(
        "windows-list-idled did not pass on the windows of the Wayland "
        "display \"" +
        display + "\" within " + std::to_string(kDesktopAnswerMs / 1000) + " s");
  }
  std::vector<CompanionWindow> windows;
  if (ReadCompanionRows(in_, windows) != CompanionRowsRead::kListed) {
    return SourceOpening::NotThisDesktop();  // the desktop is asked itself
  }
  auto snapshot = std::make_unique<SnapshotSource>();
  for (const CompanionWindow& window : windows) snapshot->AddWindow(window.title, window.front);
  snapshot->SetIdleMilliseconds(idle_ms_);
  return SourceOpening::Opened(std::move(snapshot));
}

bool CompanionQuery::IdleMilliseconds(std::uint32_t& idle_ms) {
  ReadHead();
  Close();
  if (knows_idle_) idle_ms = idle_ms_;
  return knows_idle_;
}

std::unique_ptr<DesktopSource> WithCompanionIdle(std::unique_ptr<DesktopSource> source,
                                                 std::unique_ptr<CompanionQuery> companion) {
  if (source == nullptr) return source;
  return std::make_unique<IdleFromCompanion>(std::move(source), std::move(companion));
}
