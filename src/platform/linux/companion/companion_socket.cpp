/*
 * Builds the socket path for a display, and writes and parses the text that travels over the
 * socket. CompanionAnswer pairs with ReadCompanionAnswer and CompanionRows with ReadCompanionRows,
 * so a change to one side of a pair needs the same change in the other. The row readers consume a
 * string_view from the front, each leaving it at the start of the next field. The path must come
 * out the same in both programs, or they do not meet.
 */
#include "companion_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "desktop_source.hpp"
#include "title_text.hpp"

namespace {

constexpr char kPrefix[] = "windows-list-idled-";
constexpr char kSuffix[] = ".sock";
constexpr std::size_t kMaxDigits = 20;  // UINT64_MAX

bool PlainFileNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The display as one file name: "wayland-0" stays itself; a path such as
// /tmp/wl/wayland-1 becomes %2Ftmp%2Fwl%2Fwayland-1.
std::string Escaped(std::string_view display) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : display) {
    if (PlainFileNameChar(c)) {
      name += c;
    } else {
      // Made unsigned first: a negative char would index before the start of kHex.
      const auto byte = static_cast<unsigned char>(c);
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name;
}

// FNV-1a, 64 bits: short, stable, and different for the displays one user has.
std::string Hashed(std::string_view display) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : display) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = "hash-";
  // Takes four bits at a time from the top, leading zeros included, so the name is always 21
  // characters: "hash-" and 16 digits.
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

}  // namespace

std::string CompanionSocketPath(std::string_view display) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::string folder = runtime;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "wayland-0" and "$XDG_RUNTIME_DIR/wayland-0" are the same display.
  if (display.size() > folder.size() + 1 && display.substr(0, folder.size()) == folder &&
      display[folder.size()] == '/' &&
      display.find('/', folder.size() + 1) == std::string_view::npos) {
    // With the folder /run/user/1000, the display /run/user/1000/wayland-0 becomes wayland-0; a
    // path with a further slash after the folder stays whole and is escaped.
    display.remove_prefix(folder.size() + 1);
  }
  std::string path = folder + "/" + kPrefix + Escaped(display) + kSuffix;
  // The hash is taken after the folder was stripped, so both spellings of a display still agree. A
  // very long folder can leave even this path too long, which CompanionListener::Open then
  // refuses.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    path = folder + "/" + kPrefix + Hashed(display) + kSuffix;
  }
  return path;
}

std::string CompanionAnswer(std::uint64_t idle_ms) { return std::to_string(idle_ms) + "\n"; }

bool ReadCompanionAnswer(std::string_view bytes, std::uint64_t& idle_ms) {
  if (bytes.size() < 2 || bytes.size() > kMaxDigits + 1 || bytes.back() != '\n') return false;
  std::uint64_t value = 0;
  for (const char c : bytes.substr(0, bytes.size() - 1)) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so value never wraps: after 1844674407370955161 a digit 5 gives
    // exactly UINT64_MAX and passes, while a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  idle_ms = value;
  return true;
}

std::string CompanionRows(const std::vector<CompanionWindow>& windows) {
  std::string rows;
  for (const CompanionWindow& window : windows) {
    rows += window.front ? "1 " : "0 ";
    // The length goes ahead of the title so that a line feed inside a title does not end the row.
    rows += std::to_string(window.title.size());
    rows += ' ';
    rows += window.title;
    rows += '\n';
  }
  rows += kCompanionRowsEnd;
  return rows;
}

namespace {

// Reads "<digits> " from the front of `bytes`: a title's length.
bool ReadLength(std::string_view& bytes, std::size_t& length) {
  length = 0;
  std::size_t at = 0;
  for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
    length = length * 10 + static_cast<std::size_t>(bytes[at] - '0');
    // Tested after each digit, which also keeps a long run of digits from overflowing length.
    if (length > kTitleReadBytes) return false;
  }
  if (at == 0 || at == bytes.size() || bytes[at] != ' ') return false;
  bytes.remove_prefix(at + 1);
  return true;
}

// Reads one row from the front of `bytes`.
bool ReadRow(std::string_view& bytes, CompanionWindow& window) {
  if (bytes.size() < 2 || (bytes[0] != '0' && bytes[0] != '1') || bytes[1] != ' ') return false;
  window.front = bytes[0] == '1';
  bytes.remove_prefix(2);
  std::size_t length = 0;
  // The remainder must be longer than the title, as a line feed follows it: for "1 3 abc" and a
  // line feed, 4 bytes remain for length 3.
  if (!ReadLength(bytes, length) || bytes.size() <= length || bytes[length] != '\n') return false;
  window.title.assign(bytes.substr(0, length));
  bytes.remove_prefix(length + 1);
  return true;
}

}  // namespace

CompanionRowsRead ReadCompanionRows(std::string_view bytes, std::vector<CompanionWindow>& windows) {
  windows.clear();
  if (bytes == kCompanionRowsUnavailable) return CompanionRowsRead::kUnavailable;
  // Compares the whole remainder, so bytes after the end line are read as a row and fail, as does
  // input that stops without one.
  while (bytes != kCompanionRowsEnd) {
    if (windows.size() >= kMaxWindows || !ReadRow(bytes, windows.emplace_back())) {
      windows.clear();
      return CompanionRowsRead::kMalformed;
    }
  }
  return CompanionRowsRead::kListed;
}

bool PeerIsOwnUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the peer's messages.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == getuid();
}
