#include "companion_query.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "companion_socket.hpp"

namespace {

// Connects without waiting to the socket at `path` if it is a socket of this
// user's; -1 otherwise.
int ConnectToOwnSocket(const std::string& path) {
  struct stat file {};
  if (path.empty() || lstat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode) ||
      file.st_uid != getuid()) {
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // it fits: the path is ours
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A Unix socket connects at once or not at all (EAGAIN: a companion too busy to accept).
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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

CompanionQuery::~CompanionQuery() {
  if (fd_ >= 0) close(fd_);
}

bool CompanionQuery::IdleMilliseconds(std::uint32_t& idle_ms) {
  std::uint64_t answer = 0;
  const bool answered = fd_ >= 0 && PeerIsOwnUser(fd_) && ReadAnswer(answer);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!answered) return false;
  // As GetLastInputInfo's 32-bit tick count can hold it: 49 days at most.
  idle_ms = answer > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(answer);
  return true;
}

// The whole answer, up to the companion closing the connection.
bool CompanionQuery::ReadAnswer(std::uint64_t& idle_ms) {
  char buffer[32];
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = recv(fd_, buffer + size, sizeof buffer - size, 0);
    if (n == 0) return ReadCompanionAnswer(std::string_view(buffer, size), idle_ms);
    if (n > 0) {
      size += static_cast<std::size_t>(n);
      if (size == sizeof buffer) return false;  // longer than any answer
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (deadline_.Passed() || poll(&ready, 1, deadline_.LeftMs()) <= 0) return false;
  }
}

std::unique_ptr<DesktopSource> WithCompanionIdle(std::unique_ptr<DesktopSource> source,
                                                 std::unique_ptr<CompanionQuery> companion) {
  if (source == nullptr) return source;
  return std::make_unique<IdleFromCompanion>(std::move(source), std::move(companion));
}
