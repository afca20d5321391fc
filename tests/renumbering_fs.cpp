// A FUSE file system for the end-to-end tests: a folder shown as it is, through libfuse's
// high-level interface with its own node numbers (no use_ino), as sshfs and most FUSE
// file systems show theirs: a file the kernel has let go gets a new inode number when it
// is met again.
//
//   renumbering_fs BACKING MOUNTPOINT [HOLD]
//
// With HOLD, a folder holding the FIFOs "opened" and "go": the first opening of a file
// writes a byte to "opened", then waits until "go" is written and closed, so that a test
// can do something (drop the caches) right between the walk and the comparison.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string gBacking;
std::string gHold;
std::atomic<bool> gHeld{false};

std::string Real(const char* path) { return gBacking + path; }

int Errno(int result) { return result < 0 ? -errno : result; }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 0;  // the library numbers the nodes
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) { return Errno(lstat(Real(path).c_str(), st)); }

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* const folder = opendir(Real(path).c_str());
  if (folder == nullptr) return -errno;
  while (const dirent* entry = readdir(folder)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
  closedir(folder);
  return 0;
}

void HoldFirstOpening() {
  if (gHold.empty() || gHeld.exchange(true)) return;
  FILE* const opened = fopen((gHold + "/opened").c_str(), "w");
  if (opened != nullptr) {
    fputc('o', opened);
    fclose(opened);
  }
  FILE* const go = fopen((gHold + "/go").c_str(), "r");
  if (go != nullptr) {
    while (fgetc(go) != EOF) {
    }
    fclose(go);
  }
}

int Open(const char* path, fuse_file_info* file) {
  HoldFirstOpening();
  const int fd = open(Real(path).c_str(), file->flags);
  if (fd < 0) return -errno;
  file->fh = uint64_t(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t got = pread(int(file->fh), buffer, size, offset);
  return got < 0 ? -errno : int(got);
}

int Release(const char*, fuse_file_info* file) { return Errno(close(int(file->fh))); }

int StatFs(const char* path, struct statvfs* st) { return Errno(statvfs(Real(path).c_str(), st)); }

int Unlink(const char* path) { return Errno(unlink(Real(path).c_str())); }

int MkDir(const char* path, mode_t mode) { return Errno(mkdir(Real(path).c_str(), mode)); }

int RmDir(const char* path) { return Errno(rmdir(Real(path).c_str())); }

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return Errno(rename(Real(from).c_str(), Real(to).c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT [HOLD]\n", argv[0]);
    return 2;
  }
  char* const backing = realpath(argv[1], nullptr);
  if (backing == nullptr) {
    perror(argv[1]);
    return 2;
  }
  gBacking = backing;
  if (argc == 4) gHold = argv[3];
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.statfs = StatFs;
  operations.unlink = Unlink;
  operations.mkdir = MkDir;
  operations.rmdir = RmDir;
  operations.rename = Rename;
  // In the background once mounted: the mount is there when this returns.
  char* fuseArgs[] = {argv[0], argv[2], const_cast<char*>("-o"), const_cast<char*>("default_permissions"), nullptr};
  return fuse_main(4, fuseArgs, &operations, nullptr);
}
