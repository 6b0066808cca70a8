// Runs the program's main in this process against the fake desktop, with its
// standard output and standard error caught in files.
#pragma once

#include <string>

// Where standard output goes for the run.
enum class Output {
  kFile,        // an ordinary file, read back afterwards
  kFullDisk,    // /dev/full: every write fails with "no space left"
  kClosed,      // descriptor 1 closed
  kBrokenPipe,  // a pipe whose reader has gone
};

struct ProgramRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

ProgramRun RunWindowsList(Output output = Output::kFile);
