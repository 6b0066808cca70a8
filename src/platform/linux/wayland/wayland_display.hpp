// A connection to a Wayland compositor, speaking the wire protocol itself: the
// program needs a handful of messages, and libwayland-client (which Debian
// ships only as a shared library) would be loaded at every start of every run.
//
// The wire format: each message is the object id (32 bits), then the message
// size in bytes (upper 16 bits, header included) and the opcode (lower 16),
// then the arguments, each 32-bit aligned, in host byte order. Strings and
// arrays are a 32-bit length followed by the bytes, padded to 4 bytes; a
// string's length counts its NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deadline.hpp"

// Reads the arguments of one event, in their order. A read past the end of
// the message (a malformed event) gives zero or empty values and marks it bad.
class EventReader {
 public:
  EventReader(std::uint32_t object, std::uint16_t opcode, std::string_view arguments)
      : object_(object), opcode_(opcode), rest_(arguments) {}
  std::uint32_t object() const { return object_; }
  std::uint16_t opcode() const { return opcode_; }
  std::uint32_t Uint();
  std::string_view String();  // without its NUL
  std::string_view Array();
  bool bad() const { return bad_; }

 private:
  std::string_view Bytes(std::uint32_t size);
  std::uint32_t object_;
  std::uint16_t opcode_;
  std::string_view rest_;
  bool bad_ = false;
};

// Builds the arguments of one request.
class RequestWriter {
 public:
  RequestWriter& Uint(std::uint32_t value);
  RequestWriter& String(std::string_view text);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class EventHandler {
 public:
  // Every event except those of wl_display and wl_registry, which the display handles.
  virtual void OnEvent(EventReader& event) = 0;
  bool gave_up() const { return gave_up_; }

 protected:
  ~EventHandler() = default;
  // Ends the round trip in progress as failed: the compositor has said more
  // than the handler believes (a flood), and waiting for the rest is pointless.
  void GiveUp() { gave_up_ = true; }

 private:
  bool gave_up_ = false;
};

class WaylandDisplay {
 public:
  struct Global {
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
  };

  // Connects to the compositor (WAYLAND_DISPLAY: a name in XDG_RUNTIME_DIR or
  // an absolute path) and reads its globals: one round trip. Of the globals
  // only those of `interfaces` (names that outlive the display) are kept, and
  // at most 64, whatever the compositor announces. Null, with one line in
  // `problem`, when that fails; `silent` (where given) then tells whether the
  // compositor is there but said nothing in time: its queue of clients waiting
  // to be taken on is full, or the deadline passed. Round trips end by `deadline`.
  static std::unique_ptr<WaylandDisplay> Connect(const std::string& name, const Deadline& deadline,
                                                 std::vector<std::string_view> interfaces,
                                                 std::string& problem, bool* silent = nullptr);
  // The same over a socket already connected (`fd`, taken over), which `name`
  // stands for in problems.
  static std::unique_ptr<WaylandDisplay> Open(int fd, const std::string& name,
                                              const Deadline& deadline,
                                              std::vector<std::string_view> interfaces,
                                              std::string& problem, bool* silent = nullptr);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  const Global* FindGlobal(std::string_view interface) const;
  // Every global the compositor offers now, in the order it announced them.
  const std::vector<Global>& globals() const { return globals_; }
  // Creates an object of `global`'s interface, at most at `max_version`, and
  // returns its id.
  std::uint32_t Bind(const Global& global, std::uint32_t max_version);
  // An id for a new object: one the compositor has said it let go of, else a new one.
  std::uint32_t NewId();
  // Queues a request; it goes out with the next round trip, or SendNow.
  void Send(std::uint32_t object, std::uint16_t opcode, const RequestWriter& arguments = {});
  // Sends what is queued without waiting for an answer (but for room in the
  // socket, until the deadline).
  bool SendNow() { return Flush(true); }
  // The same without waiting for room: what does not fit stays queued. For the
  // last requests of a conversation, whose effect leaving has as well.
  void SendWhatFits() { Flush(false); }
  // Sends what is queued and hands every event to `handler` until the
  // compositor has answered all of it. False when the connection failed, the
  // compositor reported an error, the handler gave up, or the deadline has passed.
  bool RoundTrip(EventHandler& handler);
  // Sends what is queued, waits until the compositor sends something, and
  // hands it to `handler`: for what a compositor sends in its own time rather
  // than in answer to a round trip. False as for RoundTrip.
  bool AwaitEvents(EventHandler& handler);
  const std::string& name() const { return name_; }
  // Whether the last failure was the deadline passing.
  bool timed_out() const { return timed_out_; }

  // For a program that waits on the connection itself, with no deadline (a
  // long-lived client): the descriptor to poll, and, once it is readable,
  // what has arrived, handed to `handler`. False when the compositor has hung
  // up or reported an error.
  int fd() const { return fd_; }
  bool ReadAvailable(EventHandler& handler);
  // The time the next round trips end by; a round trip that timed out leaves
  // the connection usable, for one that is given a new deadline.
  void SetDeadline(const Deadline& deadline);

 private:
  WaylandDisplay(int fd, std::string name, const Deadline& deadline,
                 std::vector<std::string_view> interfaces);
  bool WaitFor(short events);
  // Waits for room in the socket until the deadline, or not at all.
  bool Flush(bool wait);
  // Appends what the compositor sent to in_; 0 when nothing was waiting
  // (non-blocking) or a signal came, -1 when it hung up or failed.
  int Receive(int flags);
  bool ReadEvents(EventHandler& handler, std::uint32_t until_callback);
  bool Dispatch(EventHandler& handler, std::uint32_t until_callback, bool& done);
  void FreeId(std::uint32_t id);

  int fd_;
  std::string name_;
  Deadline deadline_;
  std::uint32_t next_id_ = 2;  // 1 is the display itself
  std::vector<std::uint32_t> free_ids_;
  std::uint32_t registry_ = 0;
  std::vector<std::string_view> interfaces_;  // the globals worth keeping
  std::vector<Global> globals_;
  std::string out_;
  std::string in_;
  bool failed_ = false;
  bool timed_out_ = false;
};
