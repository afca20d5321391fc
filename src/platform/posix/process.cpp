// The POSIX process: its command line, the program's name, and what the start sets up.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_env.h"

namespace twinspot::platform {

namespace {

int gArgc = 0;
char** gArgv = nullptr;
std::string gProgramPath;

}  // namespace

char PathDelimiter() { return '/'; }
// A backslash is an ordinary character in a POSIX name.
bool IsPathDelimiter(char c) { return c == '/'; }
bool FileNamesIgnoreCase() { return false; }
bool IsSwitchLeader(char c) { return c == '-'; }
std::string_view UsageProgramName() { return "twinspot"; }
std::string_view SwitchForms() { return "-XX"; }

std::string_view ProgramFileName() {
  std::string_view name = (gArgc > 0 && gArgv[0] != nullptr) ? gArgv[0] : "twinspot";
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name;
}

void StartProcess(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
  // The executable's own path, whatever argv[0] calls it; argv[0] where /proc cannot tell.
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
  if (length > 0 && size_t(length) < sizeof program) gProgramPath.assign(program, size_t(length));
  else gProgramPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  // A standard descriptor closed at start would go to the next file opened (the report, a
  // list, a file being compared), which would then get console text or give keys.
  // /dev/null holds its place, open the way the descriptor is used: input ends at once,
  // and output goes nowhere, as it does with > /dev/null. Filled from 0 up, each open
  // takes the lowest free number, the one that was closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  // A closed pipe on standard output is then a failed write, reported like any other.
  signal(SIGPIPE, SIG_IGN);
#ifdef M_ARENA_MAX
  // One heap for every thread: the comparing threads reuse their room and allocate
  // almost nothing once at work, and a heap of its own for each kept about 250 KiB
  // resident apiece (a third of a small tree's run).
  mallopt(M_ARENA_MAX, 1);
#endif
  // Comparing a group of same-size files keeps them open together.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // The table of descriptors grows now, once, while the process has a single thread:
  // grown later, with threads, each doubling waits for a grace period of the whole
  // system. Measured here on 20,000 files with 8 threads: the walk and the comparison
  // took 60 and 75 ms, 33 and 40 ms with the table grown first. F_DUPFD takes the
  // lowest free number from there on, so nothing inherited is closed.
  constexpr size_t kDescriptorsReserved = 16384;
  const int last = int(std::min(OpenFilesLimit(), kDescriptorsReserved)) - 1;
  const int grown = last > STDERR_FILENO ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, last) : -1;
  if (grown >= 0) close(grown);
  OpenMachineLoad();
}

int ParamCount() {
  int count = 0;
  while (count + 1 < gArgc && gArgv[count + 1][0] != '\0') ++count;
  return count;
}

std::string_view ParamStr(int index) {
  if (index == 0) return gProgramPath;
  if (index < 1 || index > ParamCount()) return {};
  return gArgv[index];
}

}  // namespace twinspot::platform
