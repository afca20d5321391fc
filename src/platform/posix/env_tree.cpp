// The POSIX Env's file system of the tree: folders opened through each other, their
// listings, the files read and shared, and the holding place of the deletions.
#include <dirent.h>
#include <sys/types.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/errno_table.h"
#include "platform/posix/posix_env.h"
#include "platform/posix/signals.h"

namespace twinspot::platform {

namespace {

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

// The holding place of the deletions, for a signal that ends the run: the folder that
// holds it, and its name there. Only one is open at a time; -1 where none is.
volatile sig_atomic_t gHoldingFolder = -1;
char gHoldingName[48];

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

}  // namespace

// A signal's handler removes the holding place, which is empty whenever a signal can be
// taken: the entries are held only with the signals held too.
void RemoveHoldingPlace() {
  const int folder = gHoldingFolder;
  if (folder >= 0) unlinkat(folder, gHoldingName, AT_REMOVEDIR);
}

Status PosixEnv::OpenNamedFolder(const std::string& path, FolderHandle& folder) {
  return OpenFolderAt(AT_FDCWD, path.c_str(), 0, Handle(folder), Identity(folder));
}

Status PosixEnv::OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName&,
                                 FolderHandle& folder) {
  // O_NOFOLLOW: a link to a folder is never entered, so the walk always ends and never
  // leaves the tree.
  return OpenFolderAt(int(Handle(parent)), name.c_str(), O_NOFOLLOW, Handle(folder), Identity(folder));
}

Status PosixEnv::OpenParentFolder(const FolderHandle& child, FolderHandle& folder) {
  return OpenFolderAt(int(Handle(child)), "..", O_NOFOLLOW, Handle(folder), Identity(folder));
}

void PosixEnv::CloseFolder(FolderHandle& folder) { close(int(Handle(folder))); }

Status PosixEnv::ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) {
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

bool PosixEnv::KeepsIdentities(const FolderHandle& folder) {
  // FUSE tells no more of a file system's numbering: one that gives its own inode
  // numbers (use_ino) looks the same as the library's numbering, which forgets a node
  // once the kernel has let its inode go, and gives the file a new number when it is
  // met again. Where it cannot be told, the numbers are taken to be kept.
  constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  struct statfs fs;
  return fstatfs(int(Handle(folder)), &fs) != 0 || fs.f_type != kFuseMagic;
}

Result<FileStatus> PosixEnv::StatEntry(const FolderHandle& folder, EntryName name, const AccessName&) {
  struct stat st;
  if (fstatat(int(Handle(folder)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return OsFailure(errno);
  return Described(st);
}

Status PosixEnv::OpenEntry(const FolderHandle& folder, EntryName name, const AccessName&, FileHandle& file) {
  return OpenEntryAt(int(Handle(folder)), name.c_str(), file);
}

Result<size_t> PosixEnv::ReadFile(const FileHandle& file, void* buffer, size_t size) {
  return ReadAll(int(Handle(file)), buffer, size);
}

Result<size_t> PosixEnv::ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(int(Handle(file)), static_cast<char*>(buffer) + got, size - got, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO put in a file's place reads as empty, wherever the reading begins.
      if (errno == ESPIPE || errno == EAGAIN) break;
      return OsFailure(errno);
    }
    got += size_t(n);
    // A file read returns less than it was asked for only where it ends: asking again
    // would only be told so once more (a read past the end is how the comparison learns
    // that a file ends at its listed size).
    if (n == 0 || got < size) break;
  }
  return got;
}

Result<size_t> PosixEnv::ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) {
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

Result<FileStatus> PosixEnv::DescribeFile(const FileHandle& file) {
  struct stat st;
  if (fstat(int(Handle(file)), &st) != 0) return OsFailure(errno);
  return Described(st);
}

uint64_t PosixEnv::FileDiskPlace(const FileHandle& file, uint64_t offset) {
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

Status PosixEnv::CloseFile(intptr_t handle) { return CloseDescriptor(handle); }

Status PosixEnv::ReopenForWriting(FileHandle& file) {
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

Status PosixEnv::OpenEntryAt(int folder, const char* name, FileHandle& file) {
  // O_NONBLOCK: something that became a FIFO since the scan must not hold the run.
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OsFailure(errno);
  Adopt(file, fd);
  return Status::Ok();
}

Status PosixEnv::OpenHoldingPlace(HoldingPlace& place) {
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

void PosixEnv::CloseHoldingPlace(HoldingPlace& place) {
  const EndingSignalsHeld held;
  close(int(Place(place)));
  if (!Keep(place)) unlinkat(int(Handle(Folder(place))), gHoldingName, AT_REMOVEDIR);
  gHoldingFolder = -1;
}

Status PosixEnv::TakeEntry(HoldingPlace& place, TakenEntry& taken) {
  // Held until the entry is removed or put back: a signal that ends the run never finds
  // an entry in the holding place.
  pthread_sigmask(SIG_BLOCK, &ExternalEndingSignals(), &maskBeforeTaken_);
  const char* name = Name(taken).c_str();
  const int error = MoveWithoutReplacing(int(Handle(Folder(place))), name, int(Place(place)), name, true);
  if (error != 0) pthread_sigmask(SIG_SETMASK, &maskBeforeTaken_, nullptr);
  return OsFailure(error);
}

Result<FileStatus> PosixEnv::DescribeTaken(const TakenEntry& taken) {
  struct stat st;
  if (fstatat(int(Place(PlaceOf(taken))), Name(taken).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return OsFailure(errno);
  return Described(st);
}

Status PosixEnv::OpenTaken(const TakenEntry& taken, FileHandle& file) {
  return OpenEntryAt(int(Place(PlaceOf(taken))), Name(taken).c_str(), file);
}

Status PosixEnv::RemoveTaken(TakenEntry& taken) {
  if (unlinkat(int(Place(PlaceOf(taken))), Name(taken).c_str(), 0) != 0) return OsFailure(errno);
  pthread_sigmask(SIG_SETMASK, &maskBeforeTaken_, nullptr);
  return Status::Ok();
}

void PosixEnv::PutBackTaken(TakenEntry& taken) {
  HoldingPlace& place = PlaceOf(taken);
  // Another entry has the name now: both stay, this one beside it.
  if (MoveBeside(int(Place(place)), Name(taken).c_str(), int(Handle(Folder(place))), Name(taken), true) != 0)
    Keep(place) = true;
  pthread_sigmask(SIG_SETMASK, &maskBeforeTaken_, nullptr);
}

Result<FileStatus> PosixEnv::LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                             const AccessName&) {
  const int place = int(Place(PlaceOf(taken)));
  const char* link = LinkNameBeside(Name(taken));
  // Flags 0: a link put at the name since is linked itself, not what it points to.
  if (linkat(int(Handle(folder)), name.c_str(), place, link, 0) != 0) return OsFailure(errno);
  Linked(taken) = true;
  struct stat st;
  if (fstatat(place, link, &st, AT_SYMLINK_NOFOLLOW) != 0) return OsFailure(errno);
  return Described(st);
}

Status PosixEnv::PlaceLinkOfTaken(TakenEntry& taken) {
  HoldingPlace& place = PlaceOf(taken);
  // The name is free: its entry is held in the place, and whatever took the name
  // meanwhile is never replaced.
  const int error = MoveWithoutReplacing(int(Place(place)), LinkNameBeside(Name(taken)), int(Handle(Folder(place))),
                                         Name(taken).c_str(), false);
  if (error != 0) return OsFailure(error);
  Linked(taken) = false;
  return RemoveTaken(taken);
}

void PosixEnv::DropLinkOfTaken(TakenEntry& taken) {
  HoldingPlace& place = PlaceOf(taken);
  const int from = int(Place(place));
  const char* link = LinkNameBeside(Name(taken));
  Linked(taken) = false;
  struct stat st;
  if (fstatat(from, link, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink > 1 && unlinkat(from, link, 0) == 0) return;
  // The last name of its file, whose other names went meanwhile: kept beside the entry's.
  if (MoveBeside(from, link, int(Handle(Folder(place))), Name(taken), false) != 0) Keep(place) = true;
}

Status PosixEnv::ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) {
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
}

}  // namespace twinspot::platform
