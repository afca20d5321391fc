/*
 * Runs a program on a pseudo-terminal of its own and gathers what it writes, while tests type keys
 * and send signals. The waiting methods keep reading output as they poll, since a child blocked on
 * a full terminal would never reach the awaited state. Once the child is reaped pid_ is -1, which
 * keeps the destructor from killing or reaping it again.
 */
#include "pty_session.h"

#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

namespace twinspot::testing {

PtySession::PtySession(const std::vector<std::string>& args, const std::string& workingFolder,
                       const std::vector<std::string>& launcher, unsigned short columns) {
  // A terminal as a shell leaves it: line mode, echo and signals on. Output is passed on
  // unchanged, so the screen holds the program's bytes as written.
  struct termios mode {};
  mode.c_iflag = ICRNL;
  mode.c_oflag = 0;
  mode.c_cflag = CS8 | CREAD;
  mode.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG;
  mode.c_cc[VINTR] = 3;
  mode.c_cc[VQUIT] = 28;
  mode.c_cc[VERASE] = 127;
  mode.c_cc[VKILL] = 21;
  mode.c_cc[VEOF] = 4;
  mode.c_cc[VSUSP] = 26;
  mode.c_cc[VMIN] = 1;
  cfsetspeed(&mode, B38400);
  struct winsize size = {24, columns, 0, 0};
  // With columns 0 no window size is passed, and the terminal keeps the system's default.
  pid_ = forkpty(&master_, nullptr, &mode, columns != 0 ? &size : nullptr);
  if (pid_ == 0) {
    // The signals sent by tests leave no core files behind.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::vector<std::string> command = launcher.empty() ? std::vector<std::string>{TWINSPOT_BINARY} : launcher;
    command.insert(command.end(), args.begin(), args.end());
    ExecInFolder(workingFolder, std::move(command));
  }
  // Held open here, the slave end lets Mode() work after the child exits and keeps reads of the
  // master from failing then.
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught or ignored, so the wait below ends.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PtySession::ReadAvailable(int timeoutMs) {
  struct pollfd fd = {master_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) screen_.append(buffer, size_t(n));
}

bool PtySession::WaitFor(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Starts after the last match, so waiting twice for one text needs it written twice. A timeout
    // leaves seen_ where it was.
    const size_t found = screen_.find(text, seen_);
    if (found != std::string::npos) {
      seen_ = found + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    ReadAvailable(50);
  }
}

bool PtySession::WaitUntilReadingKeys(int timeoutMs) {
  const std::string syscall = "/proc/" + std::to_string(pid_) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // "0 0x0 ...": the read system call, on descriptor 0.
    char state[64] = {};
    // Opened anew each pass for the current state; a failed open leaves state empty, which never
    // matches.
    const int fd = open(syscall.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = read(fd, state, sizeof state - 1);
      close(fd);
    }
    if (std::string_view(state).starts_with("0 0x0 ")) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    ReadAvailable(5);
  }
}

void PtySession::Type(const std::string& keys) {
  [[maybe_unused]] const ssize_t n = write(master_, keys.data(), keys.size());
}

void PtySession::Signal(int sig) { kill(pid_, sig); }

int PtySession::Wait() {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    // The child stays unreaped here, with pid_ kept for the destructor.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    ReadAvailable(20);
  }
  pid_ = -1;
  // Output written just before the exit may still wait in the terminal.
  for (int k = 0; k < 5; ++k) ReadAvailable(10);
  // A death by signal is told as shells do: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtySession::Running() {
  int status = 0;
  // Finding the child ended also reaps it, and its exit status is dropped.
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == 0) return pid_ > 0;
  pid_ = -1;
  return false;
}

struct termios PtySession::Mode() const {
  struct termios mode {};
  tcgetattr(slave_, &mode);
  return mode;
}

}  // namespace twinspot::testing
