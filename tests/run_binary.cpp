/*
 * Starts the program in a forked child with its standard streams on pipes, feeds it input and
 * gathers what it writes until both outputs end. The parent makes the pipes and forks; the child
 * redirects its descriptors, applies the options and ends in ExecInFolder, while the parent goes
 * on to Drain and then wait4. The parent must close its copies of the child's output ends before
 * draining, since a pipe reports its end once every writer is gone.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace twinspot::testing {

const std::string kBanner = "Twinspot 1.0 - finds files with the same contents\r\n\r\n";

namespace {

// A copy of the program that any user can run, wherever the build folder lies; removed
// when the tests end.
class ReachableCopy {
 public:
  ReachableCopy() {
    char pattern[] = "/tmp/twinspot-bin-XXXXXX";
    folder_ = mkdtemp(pattern);
    chmod(folder_.c_str(), 0755);
    path_ = folder_ + "/twinspot";
    std::filesystem::copy_file(TWINSPOT_BINARY, path_);
    chmod(path_.c_str(), 0755);
  }
  ~ReachableCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string folder_, path_;
};

std::string ReachableBinary() {
  // Built on the first unprivileged run, so other runs make no copy. The child ends by exec or
  // _exit, neither of which runs destructors, so the folder stays for the parent to remove.
  static const ReachableCopy copy;
  return copy.Path();
}

void Drain(int outFd, int errFd, const std::string& input, int inFd, RunResult& result) {
  size_t written = 0;
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  char buffer[65536];
  // Both outputs are polled together, or the program could stall on a full error pipe while the
  // test waits on its output. Input still unsent when both have ended is dropped.
  while (outFd >= 0 || errFd >= 0) {
    struct pollfd fds[3];
    int count = 0;
    if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
    if (poll(fds, nfds_t(count), 60000) <= 0) break;
    for (int k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == inFd) {
        const ssize_t n = write(inFd, input.data() + written, input.size() - written);
        if (n > 0) written += size_t(n);
        if (n <= 0 || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      std::string& sink = fds[k].fd == outFd ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, size_t(n));
      } else {
        close(fds[k].fd);
        (fds[k].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
}

}  // namespace

void ExecInFolder(const std::string& folder, std::vector<std::string> command) {
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

RunResult RunTwinspot(const std::vector<std::string>& args, const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  // A program that exits without reading its input would otherwise kill the test at the write; now
  // the write fails with EPIPE and Drain closes the pipe.
  signal(SIGPIPE, SIG_IGN);
  const std::string binary = options.unprivileged ? ReachableBinary() : TWINSPOT_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (!options.stdoutPath.empty()) {
      const int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // A copy of in[1] left open here would keep the program's own input from ever ending.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.closedPipe) {
      int dead[2];
      if (pipe(dead) == 0) {
        dup2(dead[1], 1);
        close(dead[0]);
        close(dead[1]);
      }
    }
    for (int fd : options.closed) close(fd);
    // putenv keeps the string itself: the child's own copy of options lives until the exec.
    for (const std::string& setting : options.environment) putenv(const_cast<char*>(setting.c_str()));
    // No controlling terminal, as for a program run from a script.
    setsid();
    std::vector<std::string> command;
    if (options.unprivileged)
      command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // A launcher takes the binary's place and has to name the program itself; with unprivileged,
    // setpriv still comes first.
    if (options.launcher.empty()) command.push_back(binary);
    command.insert(command.end(), options.launcher.begin(), options.launcher.end());
    command.insert(command.end(), args.begin(), args.end());
    ExecInFolder(options.workingFolder, std::move(command));
  }
  if (options.started) options.started(pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  Drain(out[0], err[0], options.input, in[1], result);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.peakKiB = uint64_t(usage.ru_maxrss);
  // A run killed by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace twinspot::testing
