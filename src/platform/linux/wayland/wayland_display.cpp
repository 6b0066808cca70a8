#include "wayland_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxGlobals = 64;
// Events handed over between two looks at the clock: a flood of small events
// read in one go still cannot hold the run past its deadline.
constexpr int kEventsBetweenClockLooks = 4096;

// wl_display and wl_registry, the core of every Wayland conversation.
constexpr std::uint32_t kDisplayId = 1;
constexpr std::uint16_t kDisplaySync = 0, kDisplayGetRegistry = 1;
constexpr std::uint16_t kDisplayError = 0, kDisplayDeleteId = 1;
// Ids the compositor has let go of wait here to be used again, up to this many.
constexpr std::size_t kMaxFreeIds = 4096;
constexpr std::uint16_t kRegistryBind = 0;
constexpr std::uint16_t kRegistryGlobal = 0, kRegistryGlobalRemove = 1;
constexpr std::uint16_t kCallbackDone = 0;

std::size_t Padded(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

std::uint32_t LoadU32(const char* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string SocketPath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  return std::string(runtime) + "/" + name;
}

// Connects to the socket; -1 with `problem` set when that fails, and
// `silent` when the compositor takes no client on.
int OpenSocket(const std::string& name, std::string& problem, bool& silent) {
  const std::string path = SocketPath(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) {
    problem = "cannot connect to Wayland display \"" + name + "\": XDG_RUNTIME_DIR is not set";
    return -1;
  }
  if (path.size() >= sizeof address.sun_path) {
    problem = "cannot connect to Wayland display \"" + name + "\": its path is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Connected without blocking: a compositor that has taken no client on for a
  // long time (KWin while it takes a flood of X11 windows on) has a full queue
  // of waiting clients, where a blocking connect would wait as long as it does.
  // The socket stays non-blocking, so that no send can wait past the deadline.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  silent = errno == EAGAIN;
  problem = silent ? "the Wayland display \"" + name + "\" did not answer"
                   : "cannot connect to Wayland display \"" + name + "\": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

// The registry's own events, kept by the display: of the globals only those of
// the interfaces wanted, and no more than a compositor has (several seats).
class GlobalsCollector final : public EventHandler {
 public:
  GlobalsCollector(std::vector<WaylandDisplay::Global>& globals,
                   const std::vector<std::string_view>& interfaces)
      : globals_(globals), interfaces_(interfaces) {}
  void OnEvent(EventReader& event) override {
    if (event.opcode() == kRegistryGlobal) {
      const std::uint32_t name = event.Uint();
      const std::string_view interface = event.String();
      const std::uint32_t version = event.Uint();
      if (!event.bad() && Wanted(interface)) {
        globals_.push_back({name, std::string(interface), version});
      }
    } else if (event.opcode() == kRegistryGlobalRemove) {
      const std::uint32_t name = event.Uint();
      for (auto it = globals_.begin(); it != globals_.end(); ++it) {
        if (it->name == name) {
          globals_.erase(it);
          break;
        }
      }
    }
  }

 private:
  bool Wanted(std::string_view interface) const {
    if (globals_.size() >= kMaxGlobals) return false;
    for (const std::string_view wanted : interfaces_) {
      if (wanted == interface) return true;
    }
    return false;
  }

  std::vector<WaylandDisplay::Global>& globals_;
  const std::vector<std::string_view>& interfaces_;
};

}  // namespace

std::string_view EventReader::Bytes(std::uint32_t size) {
  if (bad_ || Padded(size) > rest_.size()) {
    bad_ = true;
    return {};
  }
  const std::string_view bytes = rest_.substr(0, size);
  rest_.remove_prefix(Padded(size));
  return bytes;
}

std::uint32_t EventReader::Uint() {
  const std::string_view bytes = Bytes(4);
  return bytes.size() == 4 ? LoadU32(bytes.data()) : 0;
}

std::string_view EventReader::String() {
  const std::uint32_t size = Uint();  // NUL included; 0 for a null string
  std::string_view text = Bytes(size);
  if (!text.empty()) text.remove_suffix(1);
  return text;
}

std::string_view EventReader::Array() { return Bytes(Uint()); }

RequestWriter& RequestWriter::Uint(std::uint32_t value) {
  bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  return *this;
}

RequestWriter& RequestWriter::String(std::string_view text) {
  Uint(static_cast<std::uint32_t>(text.size() + 1));
  bytes_.append(text);
  bytes_.append(Padded(text.size() + 1) - text.size(), '\0');
  return *this;
}

std::unique_ptr<WaylandDisplay> WaylandDisplay::Connect(const std::string& name,
                                                        const Deadline& deadline,
                                                        std::vector<std::string_view> interfaces,
                                                        std::string& problem, bool* silent) {
  bool queue_full = false;
  const int fd = OpenSocket(name, problem, queue_full);
  if (silent != nullptr) *silent = queue_full;
  if (fd < 0) return nullptr;
  return Open(fd, name, deadline, std::move(interfaces), problem, silent);
}

std::unique_ptr<WaylandDisplay> WaylandDisplay::Open(int fd, const std::string& name,
                                                     const Deadline& deadline,
                                                     std::vector<std::string_view> interfaces,
                                                     std::string& problem, bool* silent) {
  std::unique_ptr<WaylandDisplay> display(
      new WaylandDisplay(fd, name, deadline, std::move(interfaces)));
  display->registry_ = display->NewId();
  display->Send(kDisplayId, kDisplayGetRegistry, RequestWriter().Uint(display->registry_));
  struct NoOtherEvents final : EventHandler {
    void OnEvent(EventReader&) override {}
  } none;
  if (!display->RoundTrip(none)) {
    problem = "the Wayland display \"" + name + "\" did not answer";
    if (display->timed_out())
      problem += " within " + std::to_string(kDesktopAnswerMs / 1000) + " s";
    if (silent != nullptr) *silent = display->timed_out();
    return nullptr;
  }
  return display;
}

WaylandDisplay::WaylandDisplay(int fd, std::string name, const Deadline& deadline,
                               std::vector<std::string_view> interfaces)
    : fd_(fd), name_(std::move(name)), deadline_(deadline), interfaces_(std::move(interfaces)) {}

WaylandDisplay::~WaylandDisplay() { close(fd_); }

const WaylandDisplay::Global* WaylandDisplay::FindGlobal(std::string_view interface) const {
  for (const Global& global : globals_) {
    if (global.interface == interface) return &global;
  }
  return nullptr;
}

std::uint32_t WaylandDisplay::Bind(const Global& global, std::uint32_t max_version) {
  const std::uint32_t id = NewId();
  const std::uint32_t version = global.version < max_version ? global.version : max_version;
  // A new object of an interface the request does not name: the interface and
  // version travel before its id.
  Send(registry_, kRegistryBind,
       RequestWriter().Uint(global.name).String(global.interface).Uint(version).Uint(id));
  return id;
}

void WaylandDisplay::Send(std::uint32_t object, std::uint16_t opcode,
                          const RequestWriter& arguments) {
  const auto size = static_cast<std::uint32_t>(kHeaderSize + arguments.bytes().size());
  RequestWriter header;
  header.Uint(object).Uint(size << 16 | opcode);
  out_ += header.bytes();
  out_ += arguments.bytes();
}

bool WaylandDisplay::RoundTrip(EventHandler& handler) {
  if (failed_) return false;
  const std::uint32_t callback = NewId();
  Send(kDisplayId, kDisplaySync, RequestWriter().Uint(callback));
  const bool answered = Flush(true) && ReadEvents(handler, callback);
  // After a deadline the connection is still whole: a long-lived client goes on with it.
  failed_ = !answered && !timed_out_;
  return answered;
}

void WaylandDisplay::SetDeadline(const Deadline& deadline) {
  deadline_ = deadline;
  timed_out_ = false;
}

std::uint32_t WaylandDisplay::NewId() {
  if (free_ids_.empty()) return next_id_++;
  const std::uint32_t id = free_ids_.back();
  free_ids_.pop_back();
  return id;
}

// The compositor keeps a slot for every id a client has used, so a client
// that lives all session takes freed ids again rather than ever new ones.
void WaylandDisplay::FreeId(std::uint32_t id) {
  if (id > kDisplayId && id < next_id_ && free_ids_.size() < kMaxFreeIds) free_ids_.push_back(id);
}

bool WaylandDisplay::AwaitEvents(EventHandler& handler) {
  if (failed_) return false;
  bool no_callback_awaited = false;
  // Events that came behind the answer to the last round trip are already
  // here: they are handed over before anything is waited for.
  const std::size_t buffered = in_.size();
  failed_ = !Flush(true) || !Dispatch(handler, 0, no_callback_awaited);
  if (failed_ || in_.size() < buffered) return !failed_;
  failed_ = !WaitFor(POLLIN) || Receive(0) < 0 || !Dispatch(handler, 0, no_callback_awaited);
  return !failed_;
}

// Waits until the socket is ready for `events`, or the deadline.
bool WaylandDisplay::WaitFor(short events) {
  pollfd ready{fd_, events, 0};
  for (;;) {
    if (deadline_.Passed()) {
      timed_out_ = true;
      return false;
    }
    const int n = poll(&ready, 1, deadline_.LeftMs());
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool WaylandDisplay::Flush(bool wait) {
  std::size_t sent = 0;
  while (sent < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A compositor that stops reading fills the socket: wait for room, not forever.
      if (!wait || !WaitFor(POLLOUT)) break;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // What went out never goes again: the rest follows it on a later try.
  out_.erase(0, sent);
  return out_.empty();
}

bool WaylandDisplay::ReadEvents(EventHandler& handler, std::uint32_t until_callback) {
  for (;;) {
    bool done = false;
    if (!Dispatch(handler, until_callback, done)) return false;
    if (done) return true;
    if (!WaitFor(POLLIN)) return false;
    if (Receive(0) < 0) return false;
  }
}

int WaylandDisplay::Receive(int flags) {
  char buffer[16384];
  // Events of these protocols carry no file descriptors; any that come are closed.
  char control[CMSG_SPACE(sizeof(int) * 28)];
  iovec data{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd_, &message, MSG_CMSG_CLOEXEC | flags);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  if (n <= 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      close(fd);
    }
  }
  in_.append(buffer, static_cast<std::size_t>(n));
  return 1;
}

bool WaylandDisplay::ReadAvailable(EventHandler& handler) {
  if (failed_) return false;
  bool no_callback_awaited = false;
  failed_ = Receive(MSG_DONTWAIT) < 0 || !Dispatch(handler, 0, no_callback_awaited);
  return !failed_;
}

// Hands over every complete event received so far; `done` once the callback
// `until_callback` has fired.
bool WaylandDisplay::Dispatch(EventHandler& handler, std::uint32_t until_callback, bool& done) {
  std::size_t at = 0;
  for (int events = 1; !done && in_.size() - at >= kHeaderSize; ++events) {
    if (handler.gave_up()) return false;
    // Within a round trip; a program that waits on its own reads without one.
    if (until_callback != 0 && events % kEventsBetweenClockLooks == 0 && deadline_.Passed()) {
      timed_out_ = true;
      return false;
    }
    const std::uint32_t object = LoadU32(in_.data() + at);
    const std::uint32_t size_and_opcode = LoadU32(in_.data() + at + 4);
    const std::size_t size = size_and_opcode >> 16;
    if (size < kHeaderSize || size % 4 != 0) return false;  // not a Wayland peer
    if (in_.size() - at < size) break;
    EventReader event(object, static_cast<std::uint16_t>(size_and_opcode & 0xFFFF),
                      std::string_view(in_).substr(at + kHeaderSize, size - kHeaderSize));
    at += size;
    if (object == kDisplayId) {
      if (event.opcode() == kDisplayError) return false;
      if (event.opcode() == kDisplayDeleteId) {
        const std::uint32_t id = event.Uint();
        if (!event.bad()) FreeId(id);
      }
    } else if (object == registry_) {
      GlobalsCollector(globals_, interfaces_).OnEvent(event);
    } else if (object == until_callback) {
      done = event.opcode() == kCallbackDone;
    } else {
      handler.OnEvent(event);
    }
  }
  in_.erase(0, at);
  return !handler.gave_up();
}
