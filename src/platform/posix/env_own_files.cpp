// The POSIX Env's own files: the report's file opened, standard output
// and error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Status PosixEnv::WriteFile(const FileHandle& file, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(int(Handle(file)), static_cast<const char*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsFailure(errno);
    }
    done += size_t(n);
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
