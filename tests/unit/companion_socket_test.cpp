// What windows-list and windows-list-idled agree on, and the two sides of the
// socket against each other in one process: the socket's name, the answer,
// taking the socket over, and a companion that is absent or does not answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "companion_listener.hpp"
#include "companion_query.hpp"
#include "companion_socket.hpp"
#include "title_text.hpp"

namespace {

// Gives each test a new, empty runtime folder, so that the sockets made here cannot meet those of
// a companion running in the user's session.
class CompanionSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/companion-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    runtime_ = folder;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // rmdir removes only an empty folder, so the socket and its lock file go first. Only the names
  // for wayland-7 are covered: a test that opens a listener for another display must remove its
  // files itself. Files that are not there do no harm.
  void TearDown() override {
    unlink((runtime_ + "/windows-list-idled-wayland-7.sock.lock").c_str());
    unlink((runtime_ + "/windows-list-idled-wayland-7.sock").c_str());
    rmdir(runtime_.c_str());
  }
  std::string runtime_;
};

// lstat looks at the entry itself, so a symbolic link would count even if its target were gone.
bool Exists(const std::string& path) {
  struct stat file {};
  return lstat(path.c_str(), &file) == 0;
}

// A display given as a path inside the runtime folder shares the socket of its bare name. In other
// names a byte that could lead out of the folder or be misread becomes % and two hex digits: "/"
// is %2F, a space %20, LF %0A. Dots stay, as "..%2Fwayland-1.sock" is a single file name.
TEST_F(CompanionSocket, OneSocketPerDisplayNamedSafely) {
  const std::string prefix = runtime_ + "/windows-list-idled-";
  const struct {
    std::string display, path;
  } cases[] = {
      {"wayland-0", prefix + "wayland-0.sock"},
      {runtime_ + "/wayland-0", prefix + "wayland-0.sock"},  // the same display
      {"/other/wl/wayland-1", prefix + "%2Fother%2Fwl%2Fwayland-1.sock"},
      {"../wayland-1", prefix + "..%2Fwayland-1.sock"},
      {"a b\n", prefix + "a%20b%0A.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompanionSocketPath(c.display), c.path) << c.display;

  // Too long for a socket address: a hash, different for each display.
  const std::string one = CompanionSocketPath(std::string(200, 'w'));
  // One letter longer than the name before it, so merely cutting long names short would give both
  // displays the same socket.
  const std::string two = CompanionSocketPath(std::string(201, 'w'));
  // Strictly less, which leaves room for the terminating zero.
  EXPECT_LT(one.size(), sizeof(sockaddr_un::sun_path));
  EXPECT_EQ(one.rfind(prefix + "hash-", 0), 0u) << one;
  EXPECT_NE(one, two);

  // With no runtime folder there is no path at all. The next test's SetUp sets the variable again.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(CompanionSocketPath("wayland-0"), "");
}

// An answer is decimal digits and exactly one LF, over the full 64-bit range. One past the largest
// value must be refused; wrapped round, it would read as an idle time of 0.
TEST_F(CompanionSocket, OnlyOneWholeAnswerIsRead) {
  const struct {
    const char* bytes;
    bool good;
    std::uint64_t idle_ms;
  } cases[] = {
      {"0\n", true, 0},
      {"61234\n", true, 61234},
      {"18446744073709551615\n", true, UINT64_MAX},
      {"18446744073709551616\n", false, 0},  // past 64 bits
      {"", false, 0},
      {"\n", false, 0},
      {"123", false, 0},  // cut short
      {"12 3\n", false, 0},
      {"-1\n", false, 0},
      {"12\n\n", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t idle_ms = 0;
    EXPECT_EQ(ReadCompanionAnswer(c.bytes, idle_ms), c.good) << c.bytes;
    if (c.good) {
      EXPECT_EQ(idle_ms, c.idle_ms) << c.bytes;
    }
  }
  std::uint64_t idle_ms = 0;
  EXPECT_TRUE(ReadCompanionAnswer(CompanionAnswer(4242), idle_ms));
  EXPECT_EQ(idle_ms, 4242u);
}

// A row is the front mark, the title's length in bytes, the title and an LF, as in "0 1 a\n";
// "end\n" closes the list. Because the length says where a title stops, the title may itself hold
// line feeds, or text that looks like a row.
TEST_F(CompanionSocket, RowsPassEveryTitleByteAndOnlyWholeRowsAreBelieved) {
  // Titles are bytes: line feeds, spaces, digits, bytes that are not UTF-8
  // and none at all pass unchanged.
  const std::vector<CompanionWindow> windows = {{"Editor", false},
                                                {"two\nlines", true},
                                                {"12 3 \xFF", false},
                                                {"", false},
                                                {std::string(kTitleReadBytes, 'w'), false}};
  std::vector<CompanionWindow> read;
  ASSERT_EQ(ReadCompanionRows(CompanionRows(windows), read), CompanionRowsRead::kListed);
  ASSERT_EQ(read.size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    EXPECT_EQ(read[i].title, windows[i].title);
    EXPECT_EQ(read[i].front, windows[i].front);
  }
  // A list without windows is still a list, unlike "unavailable". `read` comes in with the five
  // rows from above, so this also shows that old rows are cleared.
  EXPECT_EQ(ReadCompanionRows("end\n", read), CompanionRowsRead::kListed);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(ReadCompanionRows("unavailable\n", read), CompanionRowsRead::kUnavailable);

  // Correct in everything but its length, so only the title limit can refuse it. The last window
  // above is exactly at that limit and passes.
  const std::string too_long = "0 " + std::to_string(kTitleReadBytes + 1) + " " +
                               std::string(kTitleReadBytes + 1, 'w') + "\nend\n";
  // The length has to match: "0 2 a\nend\n" takes "a\n" as the title and then meets "e" where the
  // LF belongs, and "0 1 ab\n" meets "b" there.
  for (const std::string& bytes : std::vector<std::string>{
           "", "0 1 a\n", "0 1 a\nend\nend\n", "2 1 a\nend\n", "0 2 a\nend\n", "0 1 ab\nend\n",
           "0 x a\nend\n", "0  1 a\nend\n", "01 a\nend\n", "end", too_long}) {
    EXPECT_EQ(ReadCompanionRows(bytes, read), CompanionRowsRead::kMalformed) << bytes;
    // Some of these begin with a whole row, such as "0 1 a\n" without its end; that row must not
    // be left behind.
    EXPECT_TRUE(read.empty()) << bytes;
  }
}

TEST_F(CompanionSocket, OneCompanionPerDisplayAndItsSocketGoesWithIt) {
  const std::string path = CompanionSocketPath("wayland-7");
  {
    // What a killed companion leaves: a socket file no one listens on.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path fits: the folder from SetUp is 26 bytes and the socket's name adds 34.
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor leaves the file in place, and a plain bind to the same path would
    // then fail with "address in use". Open has to get past that.
    close(stale);
  }
  CompanionListener::Outcome outcome;
  std::string problem;
  auto first = CompanionListener::Open(path, outcome, problem);
  ASSERT_NE(first, nullptr) << problem;
  EXPECT_EQ(outcome, CompanionListener::Outcome::kListening);
  struct stat file {};
  ASSERT_EQ(lstat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 077, 0u);  // this user only

  // While the first listener lives, a second must neither take over its socket nor remove it on
  // the way out.
  auto second = CompanionListener::Open(path, outcome, problem);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(outcome, CompanionListener::Outcome::kAlreadyRunning);
  EXPECT_TRUE(Exists(path));  // the first one's socket stays

  // Destroying the listener removes the socket file and frees the path, so that the third Open
  // succeeds.
  first.reset();
  EXPECT_FALSE(Exists(path));
  auto third = CompanionListener::Open(path, outcome, problem);
  EXPECT_NE(third, nullptr) << problem;
}

TEST_F(CompanionSocket, ARuntimeFolderTooLongForASocketAddressHoldsNoCompanion) {
  // Even the hashed name does not fit: neither side may write past the address.
  const std::string folder = runtime_ + "/" + std::string(100, 'r');
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  const std::string path = CompanionSocketPath("wayland-7");
  EXPECT_GE(path.size(), sizeof(sockaddr_un::sun_path));
  CompanionListener::Outcome outcome;
  std::string problem;
  EXPECT_EQ(CompanionListener::Open(path, outcome, problem), nullptr);
  EXPECT_EQ(outcome, CompanionListener::Outcome::kFailed);
  EXPECT_NE(problem.find("longer than a socket address"), std::string::npos) << problem;
  std::uint32_t idle_ms = 0;
  // The program's side reports no idle time, just as when no companion runs.
  EXPECT_FALSE(CompanionQuery("wayland-7").IdleMilliseconds(idle_ms));
  // TearDown knows only the files directly in the runtime folder, so this folder must be emptied
  // and removed here, or its own rmdir would fail.
  unlink((path + ".lock").c_str());
  rmdir(folder.c_str());
}

// Both sides run in one thread, so the order matters: the query connects when constructed,
// AnswerWaiting then answers the waiting connection, and only then is the answer read. Reading
// first would wait out the time limit.
TEST_F(CompanionSocket, TheProgramGetsTheAnswerOrNothing) {
  const std::string path = CompanionSocketPath("wayland-7");
  std::uint32_t idle_ms = 0;
  EXPECT_FALSE(CompanionQuery("wayland-7").IdleMilliseconds(idle_ms)) << "no companion";

  CompanionListener::Outcome outcome;
  std::string problem;
  auto listener = CompanionListener::Open(path, outcome, problem);
  ASSERT_NE(listener, nullptr) << problem;
  {
    CompanionQuery query("wayland-7");  // connected, not yet answered
    listener->AnswerWaiting(61234);
    ASSERT_TRUE(query.IdleMilliseconds(idle_ms));
    EXPECT_EQ(idle_ms, 61234u);
  }
  {
    CompanionQuery query("wayland-7");
    // 2^40 is capped at the largest 32-bit value. Merely cut to its low 32 bits it would be 0, as
    // if the user had just been active.
    listener->AnswerWaiting(std::uint64_t{1} << 40);  // more than a 32-bit tick count holds
    ASSERT_TRUE(query.IdleMilliseconds(idle_ms));
    EXPECT_EQ(idle_ms, UINT32_MAX);
  }
  // A companion that accepts and never answers: given up after kCompanionWaitMs.
  EXPECT_FALSE(CompanionQuery("wayland-7").IdleMilliseconds(idle_ms)) << "no answer";
}

}  // namespace
