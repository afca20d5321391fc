// The POSIX Env's own files: the report's file opened, standard output
// and error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/posix/errno_table.h"
#include "platform/posix/posix_env.h"

namespace twinspot::platform {

namespace {

PosixEnv gSystem;

}  // namespace

Env& SystemEnv() { return gSystem; }

FileHandle PosixEnv::StandardOutput() { return Adopted(STDOUT_FILENO, false); }
FileHandle PosixEnv::StandardError() { return Adopted(STDERR_FILENO, false); }

Status PosixEnv::WriteFile(const FileHandle& file, std::span<const std::string_view> parts) {
  // Some blocks a call: to /dev/null, each of a million files' 100,000 writes took as long
  // as a thread's formatting of a block.
  constexpr size_t kMostParts = 16;
  iovec vectors[kMostParts];
  while (!parts.empty()) {
    const size_t count = std::min(parts.size(), kMostParts);
    for (size_t k = 0; k < count; ++k) vectors[k] = iovec{const_cast<char*>(parts[k].data()), parts[k].size()};
    iovec* next = vectors;
    iovec* const end = vectors + count;
    for (;;) {
      while (next != end && next->iov_len == 0) ++next;
      if (next == end) break;
      const ssize_t n = writev(int(Handle(file)), next, int(end - next));
      if (n < 0) {
        if (errno == EINTR) continue;
        return OsFailure(errno);
      }
      // A write cut short (by a signal, or a file's size limit) ends anywhere in a part:
      // its rest goes next.
      for (size_t left = size_t(n); left != 0;) {
        const size_t taken = std::min(left, next->iov_len);
        next->iov_base = static_cast<char*>(next->iov_base) + taken;
        next->iov_len -= taken;
        left -= taken;
        if (next->iov_len == 0) ++next;
      }
    }
    parts = parts.subspan(count);
  }
  return Status::Ok();
}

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

}  // namespace twinspot::platform
