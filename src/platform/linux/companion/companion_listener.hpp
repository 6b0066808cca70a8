// windows-list-idled's socket: taken over from a companion that was killed,
// left alone when another companion of this display is running, removed when
// the companion ends.
//
// Who listens is decided by a lock on a file beside the socket
// (<socket>.lock, flock): the holder is the one running companion. A socket
// file without a lock holder is what a killed companion left, and is replaced.
// The lock file itself stays: removing it would let two starts race.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deadline.hpp"

class CompanionListener {
 public:
  enum class Outcome { kListening, kAlreadyRunning, kFailed };

  // Listens at `path` (see CompanionSocketPath); null, with the outcome (and a
  // one-line problem when it failed), when it does not.
  static std::unique_ptr<CompanionListener> Open(const std::string& path, Outcome& outcome,
                                                 std::string& problem);
  ~CompanionListener();
  CompanionListener(const CompanionListener&) = delete;
  CompanionListener& operator=(const CompanionListener&) = delete;

  int fd() const { return listener_; }
  // Answers every connection waiting with the idle time alone, those of
  // other users with nothing.
  void AnswerWaiting(std::uint64_t idle_ms);
  // Every connection waiting of this user's (at most the backlog; the rest
  // wait for the next call), to be answered (SendWhole) and closed by the
  // caller; those of other users are closed unanswered.
  std::vector<int> AcceptWaiting();
  // Closes every connection waiting unanswered: windows-list then asks the
  // desktop itself, as without a companion.
  void TurnAwayWaiting();

 private:
  CompanionListener(std::string path, int lock, int listener)
      : path_(std::move(path)), lock_(lock), listener_(listener) {}
  std::string path_;
  int lock_;
  int listener_;
};

// Sends all of `bytes` to the connected socket `fd`, waiting for room while
// the reader is slow, until `deadline`. False when it could not.
bool SendWhole(int fd, std::string_view bytes, const Deadline& deadline);
