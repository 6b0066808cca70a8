/*
 * Splits a display name at its last slash and last colon, the same way in both functions, so a
 * rewritten name keeps its protocol, display and screen.
 */
#include "display_names.hpp"

#include <cctype>

namespace {

bool IsLocalhost(const std::string& host) {
  static const char kLocalhost[] = "localhost";
  if (host.size() != sizeof kLocalhost - 1) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    // The cast is needed because tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(host[i])) != kLocalhost[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> DisplayNamesToTry(const std::string& display) {
  // As xcb reads it: [protocol/]host:display[.screen], the host up to the last colon.
  const std::size_t slash = display.rfind('/');
  const std::size_t host_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t colon = display.rfind(':');
  // A colon before host_start would make the substr length wrap around, so it is ruled out first.
  if (colon == std::string::npos || colon < host_start ||
      !IsLocalhost(display.substr(host_start, colon - host_start))) {
    return {display};
  }
  const std::string protocol = display.substr(0, host_start);
  const std::string rest = display.substr(colon);
  return {protocol + "127.0.0.1" + rest, protocol + "[::1]" + rest};
}

bool ReachedOverTcp(const std::string& display) {
  const std::size_t slash = display.rfind('/');
  const std::size_t host_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t colon = display.rfind(':');
  // An empty host, as in :0, puts the colon at host_start itself and does not count as TCP.
  if (colon == std::string::npos || colon <= host_start) return false;
  const std::string protocol = display.substr(0, host_start);
  const bool network_protocol =
      protocol.empty() || protocol == "tcp/" || protocol == "inet/" || protocol == "inet6/";
  return network_protocol && display.compare(host_start, colon - host_start, "unix") != 0;
}
