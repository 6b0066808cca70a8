/*
 * Binds a Unix socket whose ownership is decided by an flock on a neighbouring lock file, and
 * serves the connections queued on it. Open takes the lock first and only then removes a leftover
 * socket file and binds; the destructor gives the lock up last. AnswerWaiting and TurnAwayWaiting
 * both go through AcceptWaiting, which drops peers of other users. A caller that takes the clients
 * itself writes with SendWhole and closes them.
 */
#include "companion_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "companion_socket.hpp"

namespace {

constexpr std::size_t kBacklog = 16;

// Reads errno, so it has to run before close or any other call that may change it.
std::string Failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<CompanionListener> CompanionListener::Open(const std::string& path,
                                                           Outcome& outcome, std::string& problem) {
  outcome = Outcome::kFailed;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) {
    problem = "no place for the socket: XDG_RUNTIME_DIR is not set";
    return nullptr;
  }
  // A path of exactly the array's size is refused too, since the terminating null must fit.
  if (path.size() >= sizeof address.sun_path) {
    problem = "no place for the socket: " + path + " is longer than a socket address can be";
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const std::string lock_path = path + ".lock";
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    problem = Failure("cannot open", lock_path);
    return nullptr;
  }
  // Does not wait: a lock held elsewhere gives kAlreadyRunning, while any other error leaves the
  // outcome at kFailed.
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) outcome = Outcome::kAlreadyRunning;
    problem = Failure("cannot lock", lock_path);
    close(lock);
    return nullptr;
  }
  // The lock is ours, so whatever is at the path was left by a companion that is gone.
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const mode_t umask_before = umask(0077);  // the socket file: this user only
  const bool bound =
      listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // The umask belongs to the whole process, so it is put back even when bind failed; umask leaves
  // errno alone, so Failure still reports bind's error.
  umask(umask_before);
  if (!bound || listen(listener, static_cast<int>(kBacklog)) != 0) {
    problem = Failure("cannot listen on", path);
    if (listener >= 0) close(listener);
    close(lock);
    return nullptr;
  }
  outcome = Outcome::kListening;
  return std::unique_ptr<CompanionListener>(new CompanionListener(path, lock, listener));
}

CompanionListener::~CompanionListener() {
  unlink(path_.c_str());  // before the lock goes: no later companion's socket is removed
  close(listener_);
  close(lock_);
}

void CompanionListener::AnswerWaiting(std::uint64_t idle_ms) {
  const std::string answer = CompanionAnswer(idle_ms);
  for (const int client : AcceptWaiting()) {
    // A few bytes into an empty socket buffer: never blocks, never a short write.
    send(client, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(client);
  }
}

void CompanionListener::TurnAwayWaiting() {
  for (const int client : AcceptWaiting()) close(client);
}

std::vector<int> CompanionListener::AcceptWaiting() {
  std::vector<int> clients;
  while (clients.size() < kBacklog) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      // An interrupted call, or a client that hung up while queued, says nothing about the next
      // one in the queue.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: none left
    }
    if (PeerIsOwnUser(client)) {
      clients.push_back(client);
    } else {
      close(client);
    }
  }
  return clients;
}

bool SendWhole(int fd, std::string_view bytes, const Deadline& deadline) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // A reader that has stopped reading is left at the deadline, not waited for.
    pollfd room{fd, POLLOUT, 0};
    // A poll that times out returns 0 and is no failure here: the loop tries one more send, and
    // then Passed() ends it.
    if (deadline.Passed() || poll(&room, 1, deadline.LeftMs()) < 0) return false;
  }
  return true;
}
