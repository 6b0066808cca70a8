/*
 * Checks two decisions about an X display name, each with a table of names: which names to try in
 * its place, and whether it leads over TCP. Each name is looked at as text, so no X server is
 * needed.
 */
#include "display_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Only a host that is exactly "localhost", in any letter case, is replaced. The protocol before it
// and the numbers after it carry over to both names, and IPv4 comes first, as comparing vectors
// checks the order too.
TEST(DisplayNamesToTry, ResolvesLocalhostToTheLoopbackAndLeavesEveryOtherNameToXcb) {
  struct Case {
    std::string display;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // ssh's forwarded display, and its forms
      {"localhost:10.0", {"127.0.0.1:10.0", "[::1]:10.0"}},
      {"localhost:10", {"127.0.0.1:10", "[::1]:10"}},
      {"LocalHost:0", {"127.0.0.1:0", "[::1]:0"}},
      {"tcp/localhost:1.2", {"tcp/127.0.0.1:1.2", "tcp/[::1]:1.2"}},
      // the Unix socket, numeric addresses and other names: xcb's own business
      {":0", {":0"}},
      {"unix:0", {"unix:0"}},
      {"127.0.0.1:3", {"127.0.0.1:3"}},
      {"[::1]:3", {"[::1]:3"}},
      {"::1:3", {"::1:3"}},
      {"workstation.example:0", {"workstation.example:0"}},
      {"localhost.localdomain:0", {"localhost.localdomain:0"}},
      {"notlocalhost:0", {"notlocalhost:0"}},
      {"/tmp/launch-abc/org.xquartz:0", {"/tmp/launch-abc/org.xquartz:0"}},
      // not a display name at all: xcb says so
      {"localhost", {"localhost"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayNamesToTry(c.display), c.names) << c.display;
  }
}

// "unix" counts only as the whole host or protocol, so "unixbox:0" is TCP. A name without a
// display number, such as "localhost", is not.
TEST(ReachedOverTcp, IsTrueForEveryHostButTheLocalSocket) {
  const struct {
    const char* display;
    bool tcp;
  } cases[] = {
      {":0", false},
      {":0.1", false},
      {"unix:0", false},
      {"unix/:0", false},
      {"unix/unix:0", false},
      {"/tmp/launch-abc/org.xquartz:0", false},
      {"", false},
      {"localhost", false},
      {"127.0.0.1:10.0", true},
      {"[::1]:10.0", true},
      {"tcp/127.0.0.1:1.2", true},
      {"workstation.example:0", true},
      {"unixbox:0", true},
      {"inet6/[::1]:0", true},
      {"local/host:0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReachedOverTcp(c.display), c.tcp) << c.display;
}
