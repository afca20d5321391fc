// A file system for end-to-end tests whose reads fail where a disk's bad sectors would:
// it shows a folder of the real file system as it is, and a read that would deliver a
// byte of a chosen range of a chosen file gets EIO, as the kernel gives it for a sector
// the disk cannot read. Reads go to it as the program makes them (direct I/O: no page
// cache, no read-ahead), so that only the reads of the range fail.
//   failing_fs FOLDER /PATH:OFFSET:LENGTH[,/PATH:OFFSET:LENGTH...] MOUNTPOINT [FUSE OPTIONS]
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct BadRange {
  std::string path;
  uint64_t begin, end;
};

std::string folder;
std::vector<BadRange> badRanges;

std::string Real(const char* path) { return folder + path; }

int Fails(int result) { return result < 0 ? -errno : 0; }

int GetAttr(const char* path, struct stat* status, struct fuse_file_info*) {
  return Fails(lstat(Real(path).c_str(), status));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  DIR* dir = opendir(Real(path).c_str());
  if (dir == nullptr) return -errno;
  while (const struct dirent* entry = readdir(dir)) {
    struct stat status = {};
    status.st_ino = entry->d_ino;
    status.st_mode = mode_t(entry->d_type) << 12;
    if (fill(buffer, entry->d_name, &status, 0, fuse_fill_dir_flags(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

int Open(const char* path, struct fuse_file_info* info) {
  const int fd = open(Real(path).c_str(), info->flags);
  if (fd < 0) return -errno;
  info->fh = uint64_t(fd);
  info->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  for (const BadRange& bad : badRanges)
    if (bad.path == path && uint64_t(offset) < bad.end && bad.begin < uint64_t(offset) + size) return -EIO;
  const ssize_t got = pread(int(info->fh), buffer, size, offset);
  return got < 0 ? -errno : int(got);
}

// The inode numbers of the folder shown: stable, as a disk's file system keeps them.
void* Init(struct fuse_conn_info*, struct fuse_config* config) {
  config->use_ino = 1;
  config->readdir_ino = 1;
  return nullptr;
}

int Release(const char*, struct fuse_file_info* info) { return Fails(close(int(info->fh))); }
int Unlink(const char* path) { return Fails(unlink(Real(path).c_str())); }
int MakeDir(const char* path, mode_t mode) { return Fails(mkdir(Real(path).c_str(), mode)); }
int RemoveDir(const char* path) { return Fails(rmdir(Real(path).c_str())); }
int Rename(const char* from, const char* to, unsigned int flags) {
  return Fails(renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s FOLDER /PATH:OFFSET:LENGTH[,...] MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  const std::string ranges = argv[2];
  for (size_t at = 0; at < ranges.size();) {
    size_t end = ranges.find(',', at);
    if (end == std::string::npos) end = ranges.size();
    const std::string range = ranges.substr(at, end - at);
    const size_t second = range.rfind(':'), first = range.rfind(':', second - 1);
    const uint64_t offset = std::stoull(range.substr(first + 1, second - first - 1));
    badRanges.push_back(BadRange{range.substr(0, first), offset, offset + std::stoull(range.substr(second + 1))});
    at = end + 1;
  }
  struct fuse_operations operations = {};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.unlink = Unlink;
  operations.mkdir = MakeDir;
  operations.rmdir = RemoveDir;
  operations.rename = Rename;
  std::vector<char*> fuseArgs = {argv[0]};
  for (int k = 3; k < argc; ++k) fuseArgs.push_back(argv[k]);
  return fuse_main(int(fuseArgs.size()), fuseArgs.data(), &operations, nullptr);
}
