// The POSIX side of the platform seam.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/key_decoder.h"
#include "platform/platform.h"

namespace twinspot {
namespace platform {

namespace {

int gArgc = 0;
char** gArgv = nullptr;

ErrorCode TranslateErrno(int error, bool creating = false) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return creating ? 3 : 2;
    case ENOTDIR: case ENAMETOOLONG: case EINVAL: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: case EROFS: return 5;
    case ENOSPC: case EDQUOT: return 101;
    case EBUSY: case ETXTBSY: return 32;
    default: return kRawErrorBase + error;
  }
}

int64_t ModificationTime(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& st) { return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A path the kernel takes in one call: a path longer than PATH_MAX (a deep tree) is
// reached through descriptors of its leading folders.
struct ReachablePath {
  UniqueFd folder;
  int dirFd = AT_FDCWD;
  std::string rest;
};

bool Reach(const std::string& path, ReachablePath& out) {
  std::string_view rest = path;
  while (rest.size() >= PATH_MAX) {
    const size_t cut = rest.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string prefix(rest.substr(0, cut));
    const int fd = openat(out.dirFd, prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    out.folder.Reset(fd);
    out.dirFd = fd;
    rest.remove_prefix(cut + 1);
  }
  out.rest.assign(rest);
  return true;
}

}  // namespace

char PathDelimiter() { return '/'; }
// A backslash is an ordinary character in a POSIX name.
bool IsPathDelimiter(char c) { return c == '/'; }
bool FileNamesIgnoreCase() { return false; }
bool IsSwitchLeader(char c) { return c == '-'; }
std::string_view UsageProgramName() { return "twinspot"; }
std::string_view SwitchForms() { return "-XX"; }

std::string ProgramFileName() {
  std::string_view name = (gArgc > 0 && gArgv[0] != nullptr) ? gArgv[0] : "twinspot";
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

void StartProcess(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
  // A closed pipe on standard output is then a failed write, reported like any other.
  signal(SIGPIPE, SIG_IGN);
  // Comparing a group of same-size files keeps them open together.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A quarter of the soft limit (StartProcess has raised it as far as it goes), less a few
// for the standard streams and the report, which count even at the smallest limits.
size_t OpenFileBudget() {
  constexpr rlim_t kReserved = 8;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const rlim_t share = limit.rlim_cur / 4;
  return share >= kReserved + 2 ? size_t(share - kReserved) : 2;
}

int ParamCount() {
  int count = 0;
  while (count + 1 < gArgc && gArgv[count + 1][0] != '\0') ++count;
  return count;
}

std::string_view ParamStr(int index) {
  if (index < 0 || index > ParamCount()) return {};
  return gArgv[index];
}

void SetConsoleTitle(std::string_view title) {
  // The title goes to the terminal itself, so redirected output never holds it.
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  std::string sequence = "\x1b]0;";
  sequence.append(title);
  sequence.push_back('\a');
  [[maybe_unused]] const ssize_t ignored = write(tty, sequence.data(), sequence.size());
  close(tty);
}

// ---- files ----

FileHandle FileHandle::StandardOutput() { return FileHandle(STDOUT_FILENO, false); }
FileHandle FileHandle::StandardError() { return FileHandle(STDERR_FILENO, false); }

ErrorCode FileHandle::OpenForReading(const std::string& path) {
  ReachablePath reach;
  if (!Reach(path, reach)) return TranslateErrno(errno);
  // O_NONBLOCK: something that became a FIFO since the scan must not hold the run.
  const int fd = openat(reach.dirFd, reach.rest.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return TranslateErrno(errno);
  *this = FileHandle(fd, true);
  return 0;
}

ErrorCode FileHandle::OpenNamedFile(const std::string& path) {
  ReachablePath reach;
  if (!Reach(path, reach)) return TranslateErrno(errno);
  const int fd = openat(reach.dirFd, reach.rest.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return TranslateErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return TranslateErrno(EISDIR);
  }
  *this = FileHandle(fd, true);
  return 0;
}

ErrorCode FileHandle::CreateForWriting(const std::string& path) {
  ReachablePath reach;
  if (!Reach(path, reach)) return TranslateErrno(errno, true);
  const int fd = openat(reach.dirFd, reach.rest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return TranslateErrno(errno, true);
  *this = FileHandle(fd, true);
  return 0;
}

ErrorCode FileHandle::Read(void* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = read(int(handle_), static_cast<char*>(buffer) + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // a FIFO with nothing in it: no more, for now
      return TranslateErrno(errno);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return 0;
}

ErrorCode FileHandle::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(int(handle_), static_cast<const char*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TranslateErrno(errno);
    }
    done += size_t(n);
  }
  return 0;
}

ErrorCode FileHandle::Release(intptr_t handle) { return close(int(handle)) == 0 ? 0 : TranslateErrno(errno); }

bool FileHandle::IsTerminal() const { return handle_ != -1 && isatty(int(handle_)) == 1; }

// ---- directories ----

struct DirectoryReader::State {
  DIR* dir = nullptr;
  FileIdentity id;
};

DirectoryReader::DirectoryReader() : state_(new State) {}

DirectoryReader::~DirectoryReader() {
  if (state_->dir != nullptr) closedir(state_->dir);
  delete state_;
}

namespace {
bool Adopt(int fd, DIR*& dir, FileIdentity& id) {
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  id = IdentityOf(st);
  return true;
}
}  // namespace

bool DirectoryReader::Open(const std::string& path) {
  ReachablePath reach;
  if (!Reach(path, reach)) return false;
  return Adopt(openat(reach.dirFd, reach.rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), state_->dir, state_->id);
}

bool DirectoryReader::OpenChild(const DirectoryReader& parent, const std::string& name) {
  // O_NOFOLLOW: a link to a directory is never entered, so the walk always ends.
  const int fd = openat(dirfd(parent.state_->dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return Adopt(fd, state_->dir, state_->id);
}

bool DirectoryReader::Next(TSearchRec& entry) {
  errno = 0;
  const dirent* d = readdir(state_->dir);
  if (d == nullptr) return false;
  entry.Name.assign(d->d_name);
  entry.Size = 0;
  entry.Time = 0;
  entry.Id = FileIdentity{};
  unsigned char type = d->d_type;
  const bool dotEntry = d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0));
  if (dotEntry) type = DT_DIR;
  if (type == DT_DIR) {
    entry.Kind = EntryKind::Directory;
    return true;
  }
  if (type != DT_REG && type != DT_UNKNOWN) {
    entry.Kind = EntryKind::Other;
    return true;
  }
  struct stat st;
  if (fstatat(dirfd(state_->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.Kind = EntryKind::Other;  // gone since it was enumerated
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    entry.Kind = EntryKind::Directory;
  } else if (S_ISREG(st.st_mode)) {
    entry.Kind = EntryKind::File;
    entry.Size = uint64_t(st.st_size);
    entry.Time = ModificationTime(st);
    entry.Id = IdentityOf(st);
  } else {
    entry.Kind = EntryKind::Other;
  }
  return true;
}

FileIdentity DirectoryReader::Identity() const { return state_->id; }

bool StatFile(const std::string& path, FileStatus& status) {
  ReachablePath reach;
  struct stat st;
  if (!Reach(path, reach) || fstatat(reach.dirFd, reach.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  status.IsRegularFile = S_ISREG(st.st_mode);
  status.Id = IdentityOf(st);
  status.Size = uint64_t(st.st_size);
  status.Time = ModificationTime(st);
  status.LinkCount = uint64_t(st.st_nlink);
  return true;
}

bool DeleteFile(const std::string& path) {
  ReachablePath reach;
  return Reach(path, reach) && unlinkat(reach.dirFd, reach.rest.c_str(), 0) == 0;
}

// ---- keys ----

namespace {

struct termios gSavedMode;
struct termios gKeyMode;
volatile sig_atomic_t gModeSaved = 0;

void ApplyKeyMode() { tcsetattr(STDIN_FILENO, TCSANOW, &gKeyMode); }
void RestoreMode() {
  if (gModeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
}

void OnTerminatingSignal(int sig) {
  // Only async-signal-safe calls here: put the terminal back, then die of the signal.
  RestoreMode();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandler(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void OnStop(int) {
  // Stop with the terminal as the shell wants it, and take it back on resumption. Where
  // the stop is refused (an orphaned process group), the run simply goes on.
  const int savedErrno = errno;
  RestoreMode();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  InstallHandler(SIGTSTP, OnStop);
  if (gModeSaved) ApplyKeyMode();
  errno = savedErrno;
}

// A stop that bypassed OnStop (SIGSTOP) leaves the mode as it was; it is set again anyway.
void OnContinue(int) {
  if (gModeSaved) ApplyKeyMode();
}

KeyDecoder& Decoder() {
  static KeyDecoder decoder(isatty(STDIN_FILENO) == 1);
  return decoder;
}

std::deque<TInputEvent> gPendingKeys;
bool gInputEnded = false;

}  // namespace

KeyboardSession::KeyboardSession() {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &gSavedMode) != 0) return;
  gKeyMode = gSavedMode;
  gKeyMode.c_lflag &= ~tcflag_t(ICANON | ECHO);
  gKeyMode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);  // Enter arrives as CR
  gKeyMode.c_cc[VMIN] = 1;
  gKeyMode.c_cc[VTIME] = 0;
  gModeSaved = 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) InstallHandler(sig, OnTerminatingSignal);
  InstallHandler(SIGTSTP, OnStop);
  InstallHandler(SIGCONT, OnContinue);
  ApplyKeyMode();
}

KeyboardSession::~KeyboardSession() {
  if (!gModeSaved) return;
  RestoreMode();
  gModeSaved = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) signal(sig, SIG_DFL);
}

bool ReadInputEvent(TInputEvent& event) {
  KeyDecoder& decoder = Decoder();
  while (gPendingKeys.empty()) {
    if (gInputEnded) return false;
    if (decoder.AwaitsSequence()) {
      // An ESC with nothing behind it for a moment is the Escape key itself.
      struct pollfd input = {STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, 50);
      if (ready == 0) {
        gPendingKeys.push_back(decoder.LoneEscape());
        break;
      }
    }
    unsigned char byte;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      gInputEnded = true;
      if (decoder.AwaitsSequence()) gPendingKeys.push_back(decoder.LoneEscape());
      continue;
    }
    TInputEvent keys[2];
    const int count = decoder.Feed(byte, keys);
    for (int k = 0; k < count; ++k) gPendingKeys.push_back(keys[k]);
  }
  event = gPendingKeys.front();
  gPendingKeys.pop_front();
  return true;
}

}  // namespace platform
}  // namespace twinspot
