#include "socket_alarm.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// Once the deadline has passed the alarm keeps ringing this often, so that a
// wait begun after the first ring (xcb trying its next address, say) ends too.
constexpr long kRingAgainUs = 10'000;

volatile std::sig_atomic_t watched_fd = -1;
volatile std::sig_atomic_t rang = 0;

void Ring(int) {
  const int saved = errno;
  rang = 1;
  if (watched_fd >= 0) shutdown(watched_fd, SHUT_RDWR);
  errno = saved;
}

// The descriptor a socket opened now would get. Nothing else runs meanwhile
// (the program has one thread), and anything xcb opens before its socket
// (the C library reading /etc/hosts, say) is closed again or is a socket of
// the same connection.
int NextFreeDescriptor() {
  const int probe = dup(STDERR_FILENO);
  if (probe >= 0) close(probe);
  return probe;
}

void SetTimer(long first_us, long again_us) {
  itimerval timer{};
  timer.it_value.tv_sec = first_us / 1'000'000;
  timer.it_value.tv_usec = first_us % 1'000'000;
  timer.it_interval.tv_usec = again_us;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

void SetSocketAlarm(const Deadline& deadline) {
  rang = 0;
  watched_fd = NextFreeDescriptor();
  // No SA_RESTART: a connect waiting on a full listen queue returns at the ring.
  struct sigaction action {};
  action.sa_handler = Ring;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // A parent may have blocked the signal; the mask is inherited.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  // A zero first ring would stop the timer: a passed deadline rings at once.
  SetTimer(deadline.LeftMs() * 1000L + 1, kRingAgainUs);
}

void WatchSocket(int fd) { watched_fd = fd; }

bool SocketAlarmRang() { return rang != 0; }

void ClearSocketAlarm() {
  SetTimer(0, 0);
  watched_fd = -1;
}
