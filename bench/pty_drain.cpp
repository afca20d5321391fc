// Runs a command on a new pseudo-terminal and reads everything it writes there as fast
// as it comes, as a terminal that draws nothing would: the cost of output to a terminal,
// without the cost of drawing it.
//   pty_drain [--columns N] COMMAND [ARGS...]
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  unsigned short columns = 80;
  if (argc > 2 && std::strcmp(argv[1], "--columns") == 0) {
    columns = static_cast<unsigned short>(std::atoi(argv[2]));
    first = 3;
  }
  if (first >= argc) return 2;
  struct winsize size = {24, columns, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }
  // The read fails with EIO once the command and everything it started have closed the
  // terminal; until then a stray signal must not stop the draining, or the command would
  // block on a full terminal while this waits for it.
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
