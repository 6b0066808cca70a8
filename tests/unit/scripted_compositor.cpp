/*
 * Plays the server end of the Wayland protocol for a single client, on a background thread. The
 * constructor binds and listens before starting that thread, so a client can connect as soon as
 * construction returns. Serve cuts the incoming bytes into messages, logs each one and answers
 * syncs with the scripted events followed by the callback's `done`. Requests and the destructor
 * both join the thread first, so the log is read only once it has stopped growing; they block
 * until some client has connected and gone.
 */
#include "scripted_compositor.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "wayland_display.hpp"

namespace {

// Copies instead of casting, since a message can start at an unaligned address. The value is in
// host byte order, as the Wayland wire format has it.
std::uint32_t LoadU32(const char* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The second header word holds the size in its upper half and the opcode in its lower half. The
// size includes the 8 header bytes: 4 bytes of arguments with opcode 0 give 12 << 16.
std::string Encode(const ScriptedEvent& event) {
  RequestWriter message;
  message.Uint(event.object)
      .Uint(static_cast<std::uint32_t>(8 + event.arguments.size()) << 16 | event.opcode);
  return message.bytes() + event.arguments;
}

// Only the first write is shortened: 40 bytes with a split at 13 go out as 13 and 27. MSG_NOSIGNAL
// turns a vanished client into an error return, where SIGPIPE would end the whole test process.
void SendAll(int fd, const std::string& bytes, std::size_t split_at) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    std::size_t chunk = bytes.size() - sent;
    if (split_at != 0 && sent == 0 && chunk > split_at) chunk = split_at;
    const ssize_t n = send(fd, bytes.data() + sent, chunk, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

ScriptedCompositor::ScriptedCompositor(CompositorScript script) : script_(std::move(script)) {
  char folder[] = "/tmp/scripted-compositor-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  socket_path_ = folder_ + "/wayland-test";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    throw std::runtime_error("cannot listen on " + socket_path_);
  }
  // Started last, when the members that Serve reads are set. Serve takes over the listener and
  // closes it after one accept.
  thread_ = std::thread([this, listener] { Serve(listener); });
}

ScriptedCompositor::~ScriptedCompositor() {
  if (thread_.joinable()) thread_.join();
  // The socket file goes first, because rmdir removes only an empty folder.
  unlink(socket_path_.c_str());
  rmdir(folder_.c_str());
}

std::vector<std::string> ScriptedCompositor::Requests() {
  if (thread_.joinable()) thread_.join();
  return requests_;
}

void ScriptedCompositor::Serve(int listener) {
  const int client = accept(listener, nullptr, nullptr);
  close(listener);
  if (client < 0) return;
  std::string in;
  std::size_t syncs = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // the client has gone
    in.append(buffer, static_cast<std::size_t>(n));
    std::size_t at = 0;
    // A message is taken only when its header and its full stated size have arrived; a partial one
    // stays in `in` for the next recv.
    while (in.size() - at >= 8 && in.size() - at >= (LoadU32(in.data() + at + 4) >> 16)) {
      const std::uint32_t object = LoadU32(in.data() + at);
      const std::uint32_t word = LoadU32(in.data() + at + 4);
      const std::size_t size = word >> 16;
      const std::uint16_t opcode = word & 0xFFFF;
      requests_.push_back(std::to_string(object) + "." + std::to_string(opcode));
      if (object == 1 && opcode == 0 && script_.answer_syncs &&
          syncs < script_.syncs_answered) {  // wl_display.sync
        std::string reply;
        if (syncs < script_.before_sync.size()) {
          for (const ScriptedEvent& event : script_.before_sync[syncs]) reply += Encode(event);
        }
        // The events go out before the pause and `reply` is emptied, so the client holds them
        // while still waiting for `done`, and they are not sent twice.
        if (syncs == script_.stall_at_sync) {
          SendAll(client, reply, script_.split_at);
          reply.clear();
          std::this_thread::sleep_for(std::chrono::milliseconds(script_.stall_ms));
        }
        ++syncs;
        // The one argument of `sync` is the id the client chose for its callback, right after the
        // 8-byte header; `done` must be addressed to that id.
        const std::uint32_t callback = LoadU32(in.data() + at + 8);
        reply += Encode({callback, 0, RequestWriter().Uint(0).bytes()});  // wl_callback.done
        SendAll(client, reply, script_.split_at);
      }
      if (size < 8) break;
      at += size;
    }
    in.erase(0, at);
  }
  close(client);
}
