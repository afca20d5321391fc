// The POSIX side of the platform seam.
#include <dirent.h>
#include <sys/types.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/posix/errno_table.h"

namespace twinspot {
namespace platform {

ErrorCode TranslateErrno(int error, bool creating) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return creating ? kInvalidFilename : kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case EINVAL: case ELOOP: return kInvalidFilename;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: case EROFS: return kFileAccessDenied;
    case ENOSPC: case EDQUOT: return kDiskFull;
    case EBUSY: case ETXTBSY: return kFileBusy;
    default: return kRawErrorBase + error;
  }
}

namespace {

// The failure of an OS call, told as the run tells it.
Status OsFailure(int error, bool creating = false) { return Status::Failed(TranslateErrno(error, creating)); }

int gArgc = 0;
char** gArgv = nullptr;
std::string gProgramPath;
// The machine's load, read where a wait decides whether to spin: through one descriptor
// opened at the start, since a worker opening one mid-run would take a descriptor the
// walk or the comparison counted on. -1 where none is held: then no wait spins.
int gLoadFd = -1;
long gMachineProcessors = 1;

int64_t ModificationTime(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& st) { return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

int64_t ChangeTime(const struct stat& st) { return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec; }

FileStatus Described(const struct stat& st) {
  FileStatus status;
  status.IsRegularFile = S_ISREG(st.st_mode);
  status.Id = IdentityOf(st);
  status.Size = uint64_t(st.st_size);
  status.Time = ModificationTime(st);
  status.ChangeTime = ChangeTime(st);
  status.LinkCount = uint64_t(st.st_nlink);
  status.Owner = st.st_uid;
  status.Group = st.st_gid;
  status.Mode = st.st_mode & 07777;
  return status;
}

// Opens a folder relative to dirFd, taking its identity; nothing stays open on failure.
Status OpenFolderAt(int dirFd, const char* path, int extraFlags, intptr_t& handle, FileIdentity& id) {
  const int fd = openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | extraFlags);
  if (fd < 0) return OsFailure(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return OsFailure(error);
  }
  handle = fd;
  id = IdentityOf(st);
  return Status::Ok();
}

// One entry as listed: its kind, and for a regular file its size, times and identity.
void DescribeEntry(int folder, const struct dirent64& d, TSearchRec& entry) {
  entry.Name.assign(d.d_name);
  entry.Size = 0;
  entry.Time = 0;
  entry.ChangeTime = 0;
  entry.Id = FileIdentity{};
  unsigned char type = d.d_type;
  const bool dotEntry = d.d_name[0] == '.' && (d.d_name[1] == 0 || (d.d_name[1] == '.' && d.d_name[2] == 0));
  if (dotEntry) type = DT_DIR;
  entry.Kind = type == DT_DIR ? EntryKind::Directory : EntryKind::Other;
  if (type != DT_REG && type != DT_UNKNOWN) return;
  struct stat st;
  if (fstatat(folder, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone since it was listed
  if (S_ISDIR(st.st_mode)) {
    entry.Kind = EntryKind::Directory;
  } else if (S_ISREG(st.st_mode)) {
    entry.Kind = EntryKind::File;
    entry.Size = uint64_t(st.st_size);
    entry.Time = ModificationTime(st);
    entry.ChangeTime = ChangeTime(st);
    entry.Id = IdentityOf(st);
  }
}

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

namespace {

size_t OpenFilesLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return size_t(limit.rlim_cur);
}

}  // namespace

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
  // Below this limit the shares of the walk and the comparison leave no descriptor over.
  constexpr size_t kRoomForTheLoad = 32;
  gMachineProcessors = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
  if (gLoadFd < 0 && OpenFilesLimit() >= kRoomForTheLoad) gLoadFd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
}

namespace {

unsigned AllowedProcessors() {
  // The processors this process may run on (a container or taskset may allow fewer
  // than the machine has).
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return unsigned(CPU_COUNT(&allowed));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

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

bool IsOwnResourceShortage(ErrorCode code) { return code == kTooManyOpenFiles || IsOutOfMemory(code); }
bool IsOutOfMemory(ErrorCode code) { return code == kRawErrorBase + ENOMEM; }

// ---- signals that end the run from outside ----

namespace {

void OnEndingSignal(int sig);

// Those of the signals that end the process which come from outside it (the faults an
// instruction raises are taken by the thread that raised them); the real-time ones too.
const sigset_t& ExternalEndingSignals() {
  static const sigset_t set = [] {
    sigset_t made;
    sigemptyset(&made);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                    SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR})
      sigaddset(&made, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&made, sig);
    return made;
  }();
  return set;
}

thread_local sigset_t tMaskBeforeHeld;

// The holding place of the deletions, for a signal that ends the run: the folder that
// holds it, and its name there. Only one is open at a time; -1 where none is.
volatile sig_atomic_t gHoldingFolder = -1;
char gHoldingName[48];

// A signal's handler removes the holding place, which is empty whenever a signal can be
// taken: the entries are held only with the signals held too.
void RemoveHoldingPlace() {
  const int folder = gHoldingFolder;
  if (folder >= 0) unlinkat(folder, gHoldingName, AT_REMOVEDIR);
}

// The handlers of the signals that end the run, shared by whatever must undo something
// then (the terminal's mode and titles, the holding place): installed by the first that
// takes them, put back by the last.
void TakeEndingSignals();

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() { pthread_sigmask(SIG_BLOCK, &ExternalEndingSignals(), &tMaskBeforeHeld); }

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &tMaskBeforeHeld, nullptr); }

// ---- files and folders ----

namespace {

Result<size_t> ReadAll(int fd, void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, static_cast<char*>(buffer) + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // a FIFO with nothing in it: no more, for now
      return OsFailure(errno);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

Status CloseDescriptor(intptr_t fd) { return close(int(fd)) == 0 ? Status::Ok() : OsFailure(errno); }

// Renames an entry where no entry has the new name; the errno of the failure, or 0. Into
// a private folder of the run (intoPrivate), where nobody else puts entries, a plain
// rename will do where the file system has no other.
int MoveWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to, bool intoPrivate) {
  if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (intoPrivate) return renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
  // A second link is never made over an entry, and the first is taken away once the
  // second stands; without links either, the entry stays where it is.
  if (linkat(fromFolder, from, toFolder, to, 0) != 0) return errno;
  unlinkat(fromFolder, from, 0);
  return 0;
}

// Moves an entry to the name, or where another entry holds it meanwhile, to a free name
// beside it (tryName false: beside it only); the errno of the failure, or 0. Made without
// allocating: it runs while a failure of the run unwinds too.
int MoveBeside(int fromFolder, const char* from, int toFolder, const std::string& name, bool tryName) {
  int error = tryName ? MoveWithoutReplacing(fromFolder, from, toFolder, name.c_str(), false) : EEXIST;
  char beside[NAME_MAX + 1];
  for (int n = 1; error == EEXIST && n <= 9; ++n) {
    const int length = n == 1 ? std::snprintf(beside, sizeof beside, "%s.twinspot-kept", name.c_str())
                              : std::snprintf(beside, sizeof beside, "%s.twinspot-kept-%d", name.c_str(), n);
    if (length < 0 || size_t(length) >= sizeof beside) break;
    error = MoveWithoutReplacing(fromFolder, from, toFolder, beside, false);
  }
  return error;
}

// The name a new link has in the holding place, which the entry held there never has.
const char* LinkNameBeside(const std::string& taken) {
  return taken == ".twinspot-link" ? ".twinspot-link-2" : ".twinspot-link";
}

class PosixEnv final : public Env {
 public:
  Result<FileHandle> CreateForWriting(const std::string& path) override {
    FileHandle file;
    if (const Status created = file.CreateForWriting(path); !created.IsOk()) return created.At(Status::Call::Open);
    return file;
  }
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override {
    std::string contents;
    if (const Status read = platform::ReadWholeFile(path, contents, limit); !read.IsOk()) return read;
    return contents;
  }
  FileHandle StandardOutput() override { return Adopted(STDOUT_FILENO, false); }
  FileHandle StandardError() override { return Adopted(STDERR_FILENO, false); }
  std::unique_ptr<Keyboard> OpenKeyboard() override;
  std::unique_ptr<ConsoleTitle> ShowConsoleTitle() override;
  uint64_t MonotonicMilliseconds() override;
  size_t DescriptorLimit() override { return OpenFilesLimit(); }
  unsigned ProcessorCount() override { return AllowedProcessors(); }
  bool ProcessorsIdle() override;
  void LetWaitingThreadsRun() override { sched_yield(); }
  bool IsOnRotationalDisk(const std::string& path) override;

  Status OpenNamedFolder(const std::string& path, FolderHandle& folder) override {
    return OpenFolderAt(AT_FDCWD, path.c_str(), 0, Handle(folder), Identity(folder));
  }

  Status OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName&,
                         FolderHandle& folder) override {
    // O_NOFOLLOW: a link to a folder is never entered, so the walk always ends and never
    // leaves the tree.
    return OpenFolderAt(int(Handle(parent)), name.c_str(), O_NOFOLLOW, Handle(folder), Identity(folder));
  }

  Status OpenParentFolder(const FolderHandle& child, FolderHandle& folder) override {
    return OpenFolderAt(int(Handle(child)), "..", O_NOFOLLOW, Handle(folder), Identity(folder));
  }

  void CloseFolder(FolderHandle& folder) override { close(int(Handle(folder))); }

  Status ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override {
    count = 0;
    // Straight from the kernel into the entries: no stream, no second descriptor.
    const int fd = int(Handle(folder));
    alignas(8) char buffer[32768];
    for (;;) {
      const ssize_t got = getdents64(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return OsFailure(errno);
      if (got == 0) return Status::Ok();
      for (ssize_t at = 0; at < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += d->d_reclen;
        if (count == entries.size()) entries.emplace_back();
        DescribeEntry(fd, *d, entries[count++]);
      }
    }
  }

  bool KeepsIdentities(const FolderHandle& folder) override {
    // FUSE tells no more of a file system's numbering: one that gives its own inode
    // numbers (use_ino) looks the same as the library's numbering, which forgets a node
    // once the kernel has let its inode go, and gives the file a new number when it is
    // met again. Where it cannot be told, the numbers are taken to be kept.
    constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
    struct statfs fs;
    return fstatfs(int(Handle(folder)), &fs) != 0 || fs.f_type != kFuseMagic;
  }

  Result<FileStatus> StatEntry(const FolderHandle& folder, EntryName name, const AccessName&) override {
    struct stat st;
    if (fstatat(int(Handle(folder)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return OsFailure(errno);
    return Described(st);
  }

  Status OpenEntry(const FolderHandle& folder, EntryName name, const AccessName&, FileHandle& file) override {
    return OpenEntryAt(int(Handle(folder)), name.c_str(), file);
  }

  Result<size_t> ReadFile(const FileHandle& file, void* buffer, size_t size) override {
    return ReadAll(int(Handle(file)), buffer, size);
  }

  Result<size_t> ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    size_t got = 0;
    while (got < size) {
      const ssize_t n = pread(int(Handle(file)), static_cast<char*>(buffer) + got, size - got, off_t(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A FIFO put in a file's place reads as empty, wherever the reading begins.
        if (errno == ESPIPE || errno == EAGAIN) break;
        return OsFailure(errno);
      }
      if (n == 0) break;
      got += size_t(n);
    }
    return got;
  }

  Result<size_t> ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    if (!nowaitRefused_.load(std::memory_order_relaxed)) {
      struct iovec part = {buffer, size};
      for (;;) {
        const ssize_t n = preadv2(int(Handle(file)), &part, 1, off_t(offset), RWF_NOWAIT);
        if (n >= 0) return size_t(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return size_t(0);
        // An older kernel or a file system that will not read this way: plain reads.
        if (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) break;
        nowaitRefused_.store(true, std::memory_order_relaxed);
        break;
      }
    }
    return ReadFileAt(file, offset, buffer, size);
  }

  Result<FileStatus> DescribeFile(const FileHandle& file) override {
    struct stat st;
    if (fstat(int(Handle(file)), &st) != 0) return OsFailure(errno);
    return Described(st);
  }

  uint64_t FileDiskPlace(const FileHandle& file, uint64_t offset) override {
    alignas(struct fiemap) char request[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* const map = reinterpret_cast<struct fiemap*>(request);
    map->fm_start = offset;
    map->fm_length = 1;
    map->fm_extent_count = 1;
    const struct fiemap_extent& extent = map->fm_extents[0];
    // Data not yet written out, or kept inside the inode, has no place of its own.
    constexpr uint32_t kNoPlace = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE;
    if (ioctl(int(Handle(file)), FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
        (extent.fe_flags & kNoPlace) == 0 && offset >= extent.fe_logical)
      return extent.fe_physical + (offset - extent.fe_logical);
    const Result<FileStatus> status = DescribeFile(file);
    return status.IsOk() ? status->Id.Inode : 0;
  }

  Status CloseFile(intptr_t handle) override { return CloseDescriptor(handle); }

  // The very file the handle holds, through the process's own view of its descriptors,
  // which names no path.
  Status ReopenForWriting(FileHandle& file) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", int(Handle(file)));
    struct stat before, now;
    if (fstat(int(Handle(file)), &before) != 0) return OsFailure(errno);
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return OsFailure(errno);
    if (fstat(fd, &now) != 0 || IdentityOf(now) != IdentityOf(before)) {
      close(fd);
      return Status::Failed(kFileAccessDenied);
    }
    Adopt(file, fd);
    return Status::Ok();
  }

  Status OpenEntryAt(int folder, const char* name, FileHandle& file) {
    // O_NONBLOCK: something that became a FIFO since the scan must not hold the run.
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return OsFailure(errno);
    Adopt(file, fd);
    return Status::Ok();
  }

  Status OpenHoldingPlace(HoldingPlace& place) override {
    if (gHoldingFolder >= 0) return OsFailure(EBUSY);
    // From its making to its record for the signal handlers.
    const EndingSignalsHeld held;
    const int folder = int(Handle(Folder(place)));
    char name[sizeof gHoldingName];
    std::snprintf(name, sizeof name, ".twinspot-deleting-%ld", long(getpid()));
    if (mkdirat(folder, name, 0700) != 0) return OsFailure(errno, true);
    // Whoever may write to the folder could have put a folder of theirs at the name since:
    // only a folder of this process's owner that nobody else may enter holds entries.
    const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      const int error = fd < 0 ? errno : EACCES;
      if (fd >= 0) close(fd);
      // Nothing of the run's own stays behind: the folder made goes again (an empty one,
      // whoever's it is now; one that holds anything stays).
      unlinkat(folder, name, AT_REMOVEDIR);
      return OsFailure(error);
    }
    std::memcpy(gHoldingName, name, sizeof name);
    gHoldingFolder = folder;
    // Taken once, for every holding place to come: a run whose deletions go from folder
    // to folder installs its handlers once, not once a folder.
    static bool takenForHoldingPlaces = false;
    if (!takenForHoldingPlaces) TakeEndingSignals();
    takenForHoldingPlaces = true;
    Place(place) = fd;
    return Status::Ok();
  }

  void CloseHoldingPlace(HoldingPlace& place) override {
    const EndingSignalsHeld held;
    close(int(Place(place)));
    if (!Keep(place)) unlinkat(int(Handle(Folder(place))), gHoldingName, AT_REMOVEDIR);
    gHoldingFolder = -1;
  }

  Status TakeEntry(HoldingPlace& place, TakenEntry& taken) override {
    // Held until the entry is removed or put back: a signal that ends the run never finds
    // an entry in the holding place.
    pthread_sigmask(SIG_BLOCK, &ExternalEndingSignals(), &maskBeforeTaken_);
    const char* name = Name(taken).c_str();
    const int error = MoveWithoutReplacing(int(Handle(Folder(place))), name, int(Place(place)), name, true);
    if (error != 0) pthread_sigmask(SIG_SETMASK, &maskBeforeTaken_, nullptr);
    return OsFailure(error);
  }

  Result<FileStatus> DescribeTaken(const TakenEntry& taken) override {
    struct stat st;
    if (fstatat(int(Place(PlaceOf(taken))), Name(taken).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return OsFailure(errno);
    return Described(st);
  }

  Status OpenTaken(const TakenEntry& taken, FileHandle& file) override {
    return OpenEntryAt(int(Place(PlaceOf(taken))), Name(taken).c_str(), file);
  }

  Status RemoveTaken(TakenEntry& taken) override {
    if (unlinkat(int(Place(PlaceOf(taken))), Name(taken).c_str(), 0) != 0) return OsFailure(errno);
    pthread_sigmask(SIG_SETMASK, &maskBeforeTaken_, nullptr);
    return Status::Ok();
  }

  void PutBackTaken(TakenEntry& taken) override {
    HoldingPlace& place = PlaceOf(taken);
    // Another entry has the name now: both stay, this one beside it.
    if (MoveBeside(int(Place(place)), Name(taken).c_str(), int(Handle(Folder(place))), Name(taken), true) != 0)
      Keep(place) = true;
    pthread_sigmask(SIG_SETMASK, &maskBeforeTaken_, nullptr);
  }

  Result<FileStatus> LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                     const AccessName&) override {
    const int place = int(Place(PlaceOf(taken)));
    const char* link = LinkNameBeside(Name(taken));
    // Flags 0: a link put at the name since is linked itself, not what it points to.
    if (linkat(int(Handle(folder)), name.c_str(), place, link, 0) != 0) return OsFailure(errno);
    Linked(taken) = true;
    struct stat st;
    if (fstatat(place, link, &st, AT_SYMLINK_NOFOLLOW) != 0) return OsFailure(errno);
    return Described(st);
  }

  Status PlaceLinkOfTaken(TakenEntry& taken) override {
    HoldingPlace& place = PlaceOf(taken);
    // The name is free: its entry is held in the place, and whatever took the name
    // meanwhile is never replaced.
    const int error = MoveWithoutReplacing(int(Place(place)), LinkNameBeside(Name(taken)), int(Handle(Folder(place))),
                                           Name(taken).c_str(), false);
    if (error != 0) return OsFailure(error);
    Linked(taken) = false;
    return RemoveTaken(taken);
  }

  void DropLinkOfTaken(TakenEntry& taken) override {
    HoldingPlace& place = PlaceOf(taken);
    const int from = int(Place(place));
    const char* link = LinkNameBeside(Name(taken));
    Linked(taken) = false;
    struct stat st;
    if (fstatat(from, link, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink > 1 && unlinkat(from, link, 0) == 0) return;
    // The last name of its file, whose other names went meanwhile: kept beside the entry's.
    if (MoveBeside(from, link, int(Handle(Folder(place))), Name(taken), false) != 0) Keep(place) = true;
  }

  Status ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) override {
    // The most that every file system that shares blocks takes in one call.
    constexpr uint64_t kStep = uint64_t(16) << 20;
    alignas(struct file_dedupe_range) char request[sizeof(struct file_dedupe_range) +
                                                   sizeof(struct file_dedupe_range_info)];
    auto* const range = reinterpret_cast<struct file_dedupe_range*>(request);
    struct file_dedupe_range_info& info = range->info[0];
    bool reopened = false;
    for (uint64_t at = 0; at < size;) {
      std::memset(request, 0, sizeof request);
      range->src_offset = at;
      range->src_length = std::min(kStep, size - at);
      range->dest_count = 1;
      info.dest_fd = int(Handle(file));
      info.dest_offset = at;
      if (ioctl(int(Handle(twin)), FIDEDUPERANGE, range) != 0) {
        if (errno == EINTR) continue;
        return OsFailure(errno);
      }
      const int status = info.status;
      // Only an owner, an administrator or a writer may share a file's blocks: the same
      // file opened again, for writing, where its rights allow it.
      if ((status == -EPERM || status == -EBADF) && !reopened) {
        reopened = true;
        if (const Status reopened = ReopenForWriting(file); !reopened.IsOk()) return reopened;
        continue;
      }
      if (status < 0) return OsFailure(-status);
      if (status != FILE_DEDUPE_RANGE_SAME || info.bytes_deduped == 0) return OsFailure(EILSEQ);
      at += info.bytes_deduped;
    }
    return Status::Ok();
  }  // For the files the system opens by name.
  FileHandle Adopted(int fd, bool owned) {
    FileHandle file;
    if (owned) Adopt(file, fd);
    else AdoptUnowned(file, fd);
    return file;
  }

 private:
  std::atomic<bool> nowaitRefused_{false};  // the kernel or file system refuses RWF_NOWAIT
  sigset_t maskBeforeTaken_;  // of the thread that took the entry held now
};

PosixEnv gSystem;

}  // namespace

Env& SystemEnv() { return gSystem; }

Status FileHandle::OpenNamedFile(const std::string& path) {
  // Opened and read blocking, as cat does: a list from a pipe or FIFO is read to its real
  // end however slowly its writer goes, and a FIFO waits for its writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OsFailure(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return OsFailure(EISDIR);
  }
  *this = gSystem.Adopted(fd, true);
  return Status::Ok();
}

Status FileHandle::CreateForWriting(const std::string& path) {
  // Whoever can write the folder may have planted a link, FIFO or second hard link at the
  // name: nothing but a file of ours is written. O_NOFOLLOW refuses a link with ELOOP,
  // O_NONBLOCK a FIFO without a reader with ENXIO instead of waiting for one; O_TRUNC
  // waits until the file is known to be a plain regular file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return OsFailure(errno == ELOOP || errno == ENXIO ? EACCES : errno, true);
  FileHandle file = gSystem.Adopted(fd, true);
  struct stat st;
  if (fstat(fd, &st) != 0) return OsFailure(errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return OsFailure(EACCES);
  if (ftruncate(fd, 0) != 0) return OsFailure(errno);
  *this = std::move(file);
  return Status::Ok();
}

Status FileHandle::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(int(handle_), static_cast<const char*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsFailure(errno);
    }
    done += size_t(n);
  }
  return Status::Ok();
}

ErrorCode FileTooLarge() { return TranslateErrno(EFBIG); }

bool FileHandle::IsTerminal() const { return handle_ != -1 && isatty(int(handle_)) == 1; }

void FileHandle::WaitUntilShown() const {
  if (IsTerminal()) tcdrain(int(handle_));
}

size_t FileHandle::TerminalWidth() const {
  struct winsize size;
  if (ioctl(int(handle_), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

namespace {

// A disk of a virtual machine is a paravirtual device (virtio, Xen's and Hyper-V's block
// drivers): it says it rotates whatever backs it, and is most often an image on fast
// storage (this machine's virtio disk says rotational=1 and reads an evicted file at
// 1.2 GB/s, faster with more readers). Its device lies on the hypervisor's bus, which
// the path of its sysfs folder names.
bool IsVirtualDisk(const std::string& device) {
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) return false;
  const std::string_view path = resolved;
  for (std::string_view bus : {"/virtio", "/vbd-", "/xen", "/vmbus"})
    if (path.find(bus) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool PosixEnv::IsOnRotationalDisk(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // A partition tells through the disk that holds it, one folder up.
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    const int fd = open((device + queue).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char flag = '0';
    const ssize_t got = read(fd, &flag, 1);
    close(fd);
    return got == 1 && flag == '1' && !IsVirtualDisk(device);
  }
  return false;
}

bool PosixEnv::ProcessorsIdle() {
  if (gLoadFd < 0) return false;
  static std::atomic<uint64_t> askedAt{0};
  static std::atomic<bool> idle{true};
  uint64_t last = askedAt.load(std::memory_order_relaxed);
  const uint64_t now = MonotonicMilliseconds();
  // One thread reads it again; the others take the last answer meanwhile.
  if (now - last < 5 || !askedAt.compare_exchange_strong(last, now, std::memory_order_relaxed))
    return idle.load(std::memory_order_relaxed);
  // "0.50 0.40 0.30 3/512 1234": the fourth field's first number counts the threads
  // running or waiting for a processor now, the caller among them.
  char text[128];
  const ssize_t got = pread(gLoadFd, text, sizeof text - 1, 0);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  const char* digits = slash;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  const long runnable = std::strtol(digits, nullptr, 10);
  idle.store(runnable < gMachineProcessors, std::memory_order_relaxed);
  return runnable < gMachineProcessors;
}

uint64_t PosixEnv::MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// ---- what a signal that ends the run puts back ----

namespace {

// The terminal modes are global because the signal handlers must reach them: a signal
// that ends the run puts the terminal back first. Everything else about keys belongs
// to the KeyboardSession.
struct termios gSavedMode;
struct termios gKeyMode;
volatile sig_atomic_t gModeSaved = 0;

void ApplyKeyMode() { tcsetattr(STDIN_FILENO, TCSANOW, &gKeyMode); }
void RestoreMode() {
  if (gModeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
}

// The controlling terminal, held open from the title's start, so that a signal handler
// puts the title back with one write; -1 while there is none.
volatile sig_atomic_t gTitleTerminal = -1;
// xterm's title stack: the window and icon titles saved, and put back.
constexpr char kPushTitles[] = "\x1b[22;0t";
constexpr char kPopTitles[] = "\x1b[23;0t";

void PopTitles() {
  const int tty = gTitleTerminal;
  if (tty >= 0) [[maybe_unused]] const ssize_t ignored = write(tty, kPopTitles, sizeof kPopTitles - 1);
}

// What a signal that ends the process undoes before it dies, first to last. Each step
// is async-signal-safe and does nothing where what it undoes is not set up.
void (*const kUndoneAtAnEnd[])() = {RestoreMode, PopTitles, RemoveHoldingPlace};

// Every signal whose default action ends the process, but SIGKILL, which cannot be
// caught, and SIGPIPE, which is ignored from the start; the real-time ones come on top.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

template <typename Action>
void ForEachEndingSignal(Action action) {
  for (int sig : kEndingSignals) action(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) action(sig);
}

void OnEndingSignal(int sig) {
  // Only async-signal-safe calls here: undo, then die of the signal by its default
  // action. A fault raised by an instruction is raised here once more, so the end is
  // the same whether the signal came from the kernel or from kill.
  for (void (*undo)() : kUndoneAtAnEnd) undo();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandler(int sig, void (*handler)(int), struct sigaction* before = nullptr) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, before);
}

// A stack overflow is a SIGSEGV too: its handler needs a stack of its own. One set up
// already (by a sanitizer) is left in place.
alignas(16) char gSignalStack[64 * 1024];
bool gOwnSignalStack = false;

void SetOwnSignalStack() {
  stack_t stack;
  if (sigaltstack(nullptr, &stack) != 0 || (stack.ss_flags & SS_DISABLE) == 0) return;
  stack.ss_sp = gSignalStack;
  stack.ss_size = sizeof gSignalStack;
  stack.ss_flags = 0;
  gOwnSignalStack = sigaltstack(&stack, nullptr) == 0;
}

void DropOwnSignalStack() {
  if (!gOwnSignalStack) return;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_flags = SS_DISABLE;
  sigaltstack(&stack, nullptr);
  gOwnSignalStack = false;
}

// The handlers of the ending signals stay in place while anything they undo is set up:
// the first that needs them installs them, the last puts back what was there before.
// (On the main thread only, before and after the run's other threads.)
int gEndingSignalUsers = 0;
struct sigaction gActionsBefore[NSIG];
bool gEndingSignalHandled[NSIG];

void TakeEndingSignals() {
  if (gEndingSignalUsers++ != 0) return;
  SetOwnSignalStack();
  ForEachEndingSignal([](int sig) {
    struct sigaction& before = gActionsBefore[sig];
    // A signal ignored from the start (SIGHUP under nohup) ends nothing, and stays ignored.
    const bool ignored = sigaction(sig, nullptr, &before) != 0 ||
                         ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN);
    gEndingSignalHandled[sig] = !ignored;
    if (!ignored) InstallHandler(sig, OnEndingSignal);
  });
}

void ReleaseEndingSignals() {
  if (--gEndingSignalUsers != 0) return;
  ForEachEndingSignal([](int sig) {
    if (gEndingSignalHandled[sig]) sigaction(sig, &gActionsBefore[sig], nullptr);
  });
  DropOwnSignalStack();
}

}  // namespace

namespace {

// The titles as a terminal keeps them: the run's pushed on the stack of the terminal's
// titles, and popped again at its end.
class TerminalTitle final : public ConsoleTitle {
 public:
  TerminalTitle();
  ~TerminalTitle() override;
  TerminalTitle(const TerminalTitle&) = delete;
  TerminalTitle& operator=(const TerminalTitle&) = delete;

  void Set(std::string_view title) override;
};

}  // namespace

std::unique_ptr<ConsoleTitle> PosixEnv::ShowConsoleTitle() { return std::make_unique<TerminalTitle>(); }

TerminalTitle::TerminalTitle() {
  // The titles go to the terminal itself, so redirected output never holds them.
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  const EndingSignalsHeld held;
  [[maybe_unused]] const ssize_t ignored = write(tty, kPushTitles, sizeof kPushTitles - 1);
  gTitleTerminal = tty;
  TakeEndingSignals();
}

TerminalTitle::~TerminalTitle() {
  const int tty = gTitleTerminal;
  if (tty < 0) return;
  const EndingSignalsHeld held;
  PopTitles();
  gTitleTerminal = -1;
  close(tty);
  ReleaseEndingSignals();
}

void TerminalTitle::Set(std::string_view title) {
  const int tty = gTitleTerminal;
  if (tty < 0) return;
  std::string sequence = "\x1b]0;";
  sequence.append(title);
  sequence.push_back('\a');
  [[maybe_unused]] const ssize_t ignored = write(tty, sequence.data(), sequence.size());
}

// ---- keys ----

namespace {

// A resumption reaches the key wait as this flag, and as the end of the read it waits in:
// the handler of SIGCONT, on whichever thread the signal finds, passes the signal on to
// the waiting thread, whose read it interrupts.
std::atomic<bool> gResumed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
pthread_t gKeyThread;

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
  const int savedErrno = errno;
  if (gModeSaved) ApplyKeyMode();
  gResumed.store(true, std::memory_order_relaxed);
  if (pthread_equal(pthread_self(), gKeyThread) == 0) pthread_kill(gKeyThread, SIGCONT);
  errno = savedErrno;
}

}  // namespace

std::unique_ptr<Keyboard> PosixEnv::OpenKeyboard() { return std::make_unique<KeyboardSession>(); }

KeyboardSession::KeyboardSession() : decoder_(isatty(STDIN_FILENO) == 1) {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &gSavedMode) != 0) return;
  gKeyMode = gSavedMode;
  gKeyMode.c_lflag &= ~tcflag_t(ICANON | ECHO);
  gKeyMode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);  // Enter arrives as CR
  gKeyMode.c_cc[VMIN] = 1;
  gKeyMode.c_cc[VTIME] = 0;
  gModeSaved = 1;
  gKeyThread = pthread_self();
  gResumed.store(false, std::memory_order_relaxed);
  TakeEndingSignals();
  InstallHandler(SIGTSTP, OnStop, &gActionsBefore[SIGTSTP]);
  InstallHandler(SIGCONT, OnContinue, &gActionsBefore[SIGCONT]);
  ApplyKeyMode();
}

KeyboardSession::~KeyboardSession() {
  if (!gModeSaved) return;
  RestoreMode();
  gModeSaved = 0;
  for (int sig : {SIGTSTP, SIGCONT}) sigaction(sig, &gActionsBefore[sig], nullptr);
  ReleaseEndingSignals();
}

void KeyboardSession::DiscardTypedAhead() {
  if (isatty(STDIN_FILENO) != 1) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  // What was read already but not handed on came before the call too, and so does an
  // escape sequence begun.
  pending_.clear();
  decoder_ = KeyDecoder(true);
}

bool KeyboardSession::ReadInputEvent(TInputEvent& event) {
  KeyDecoder& decoder = decoder_;
  while (pending_.empty()) {
    if (ended_) return false;
    if (gResumed.exchange(false, std::memory_order_relaxed)) {
      event = TInputEvent{ResumedEventType, false, 0};
      return true;
    }
    if (decoder.AwaitsSequence()) {
      // An ESC with nothing behind it for a moment is the Escape key itself.
      struct pollfd input = {STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, 50);
      if (ready == 0) {
        pending_.push_back(decoder.LoneEscape());
        break;
      }
    }
    // The wait itself: a resumption ends it (EINTR), so that the flag is seen. (One that
    // falls between the look at the flag and the start of the read is seen at the next
    // key instead. A ppoll that takes SIGCONT only while it waits would close that gap,
    // but under ThreadSanitizer an ending signal that came during a poll or ppoll here was
    // now and then never handed to its handler, and the terminal stayed in key mode.)
    unsigned char byte;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      if (decoder.AwaitsSequence()) pending_.push_back(decoder.LoneEscape());
      continue;
    }
    TInputEvent keys[2];
    const int count = decoder.Feed(byte, keys);
    for (int k = 0; k < count; ++k) pending_.push_back(keys[k]);
  }
  event = pending_.front();
  pending_.pop_front();
  return true;
}

}  // namespace platform
}  // namespace twinspot
