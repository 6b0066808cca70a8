// A Wayland compositor that answers from a script, on a socket in a private
// folder, for testing the program's side of the wire protocol.
//
// The script says what the compositor sends before it answers each `sync` of
// the client (the client's round trips, in order); what the client asks for is
// recorded as "object.opcode" lines.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

// One event as the compositor sends it.
struct ScriptedEvent {
  std::uint32_t object;
  std::uint16_t opcode;
  std::string arguments;  // built with RequestWriter, whose encoding events share
};

struct CompositorScript {
  // Events sent before the answer to the client's n-th sync.
  std::vector<std::vector<ScriptedEvent>> before_sync;
  bool answer_syncs = true;  // false: the compositor goes quiet
  // The compositor goes quiet after answering this many syncs.
  std::size_t syncs_answered = SIZE_MAX;
  std::size_t split_at = 0;  // nonzero: every sending is split in two writes here
  // The compositor stands still for stall_ms after sending the events of this
  // sync and before answering it; what the client sends meanwhile waits.
  std::size_t stall_at_sync = SIZE_MAX;
  int stall_ms = 0;
};

class ScriptedCompositor {
 public:
  explicit ScriptedCompositor(CompositorScript script);
  ~ScriptedCompositor();
  // What to put in WAYLAND_DISPLAY: an absolute path.
  const std::string& socket_path() const { return socket_path_; }
  // The requests received, once the client has gone.
  std::vector<std::string> Requests();

 private:
  void Serve(int listener);
  CompositorScript script_;
  std::string folder_;
  std::string socket_path_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
