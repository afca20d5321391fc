// Runs the built program as a user would, capturing every byte it writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twinspot::testing {

struct RunOptions {
  std::string input = {};            // fed to standard input, which then ends
  std::string workingFolder = {};    // empty: the test's own
  bool unprivileged = false;    // run as nobody, through setpriv
  std::string stdoutPath = {};       // when set, standard output goes to this file instead
  bool closedPipe = false;      // standard output is a pipe nobody reads
  std::vector<std::string> launcher = {};  // when set, runs launcher + args instead
  std::vector<int> closed = {};            // standard descriptors closed before the start
  std::vector<std::string> environment = {};  // NAME=VALUE, set for the program on top of the test's own
  std::function<void(pid_t)> started = {};    // told the program's process id once it is forked
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  uint64_t peakKiB = 0;  // the program's peak resident memory
};

// In a forked child: enters folder (unless empty) and runs command; never returns.
[[noreturn]] void ExecInFolder(const std::string& folder, std::vector<std::string> command);

RunResult RunTwinspot(const std::vector<std::string>& args, const RunOptions& options = {});

// The program's banner and its empty line, as every run starts.
extern const std::string kBanner;

}  // namespace twinspot::testing
