#include "program_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The program's own main, renamed for the test build (see CMakeLists.txt).
int windows_list_main();

namespace {

std::string TempFile() {
  char path[] = "/tmp/windows-list-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Points `fd` somewhere else until destroyed, then puts it back. The saved copy
// sits high up so that closing `fd` leaves its number free rather than reused.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(fcntl(fd, F_DUPFD_CLOEXEC, 10)) {
    if (target >= 0) {
      dup2(target, fd);
    } else {
      close(fd);
    }
  }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

int OpenOutput(Output output, const std::string& file) {
  switch (output) {
    case Output::kFile:
      return open(file.c_str(), O_WRONLY | O_TRUNC);
    case Output::kFullDisk:
      return open("/dev/full", O_WRONLY);
    case Output::kClosed:
      return -1;
    case Output::kBrokenPipe: {
      int ends[2];
      if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
      close(ends[0]);
      return ends[1];
    }
  }
  return -1;
}

}  // namespace

ProgramRun RunWindowsList(Output output) {
  const std::string out_file = TempFile();
  const std::string err_file = TempFile();
  const int out_fd = OpenOutput(output, out_file);
  const int err_fd = open(err_file.c_str(), O_WRONLY | O_TRUNC);

  ProgramRun run;
  std::fflush(stdout);
  std::fflush(stderr);
  {
    Redirect out(STDOUT_FILENO, out_fd);
    Redirect err(STDERR_FILENO, err_fd);
    std::clearerr(stdout);
    run.exit_status = windows_list_main();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  std::clearerr(stdout);  // the failure belonged to that run's stream, not the next one's

  if (out_fd >= 0) close(out_fd);
  close(err_fd);
  run.out = ReadAll(out_file);
  run.err = ReadAll(err_file);
  std::remove(out_file.c_str());
  std::remove(err_file.c_str());
  return run;
}
