// What the POSIX side of the platform seam promises, tried on a real temporary folder.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "status_testing.h"
#include "platform/platform.h"
#include "platform/posix/errno_table.h"
#include "platform/posix/posix_env.h"
#include "temp_tree.h"

namespace twinspot::platform {
namespace {

TEST(PosixPlatform, ErrnoTable) {
  struct Row {
    int error;
    bool creating;
    ErrorCode code;
  } rows[] = {
      {ENOENT, false, 2}, {ENOENT, true, 3},  {ENOTDIR, false, 3}, {ENAMETOOLONG, false, 3}, {ELOOP, false, 3},
      {EMFILE, false, 4}, {ENFILE, false, 4}, {EACCES, false, 5},  {EPERM, false, 5},        {EISDIR, false, 5},
      {EROFS, false, 5},  {ENOSPC, false, 101}, {EDQUOT, false, 101}, {EBUSY, false, 32},   {ETXTBSY, false, 32},
      {EIO, false, kRawErrorBase + EIO},
  };
  for (const Row& row : rows) EXPECT_EQ(TranslateErrno(row.error, row.creating), row.code) << strerror(row.error);
}

TEST(PosixPlatform, EntriesBeyondThePathLimitAreReachedLevelByLevel) {
  testing::TempTree tree;
  const std::string name(200, 'n');
  int made = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
  FolderHandle folder;
  ASSERT_EQ(folder.OpenNamed(SystemEnv(), tree.Root()), 0);
  size_t pathLength = tree.Root().size();
  for (; pathLength <= 2 * PATH_MAX; pathLength += name.size() + 1) {
    ASSERT_EQ(mkdirat(made, name.c_str(), 0755), 0);
    const int child = openat(made, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(made);
    made = child;
    FolderHandle next;
    ASSERT_EQ(next.OpenChild(folder, name, {}), 0);
    folder = std::move(next);
  }
  const int file = openat(made, "deep", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "bytes", 5), 5);
  close(file);
  close(made);

  std::vector<TSearchRec> entries;
  size_t count = 0;
  ASSERT_EQ(folder.List(entries, count), 0);
  EXPECT_EQ(count, 3u);  // ".", ".." and the file
  FileHandle reading;
  ASSERT_EQ(reading.OpenForReading(folder, "deep", {}), 0);
  char buffer[8];
  size_t got = 0;
  EXPECT_EQ(Into(reading.Read(buffer, sizeof buffer), got), 0);
  EXPECT_EQ(std::string(buffer, got), "bytes");
  FileStatus status;
  EXPECT_EQ(Into(folder.StatEntry("deep", {}), status), 0);
  EXPECT_EQ(status.Size, 5u);
  HoldingPlace place;
  ASSERT_EQ(place.Open(std::move(folder)), 0);
  TakenEntry taken;
  ASSERT_EQ(taken.Take(place, "deep", {}), 0);
  EXPECT_EQ(taken.Remove(), 0);
  EXPECT_EQ(taken.Take(place, "deep", {}), kFileNotFound);
  EXPECT_EQ(system(("rm -rf '" + tree.Path(name) + "'").c_str()), 0);
}

// The holding place: private to the run's owner, in the folder, gone once closed; a taken
// entry is out of the folder until it is removed or put back, and put back beside its
// name where another entry took that.
TEST(PosixPlatform, AHoldingPlaceTakesEntriesOutOfTheFolder) {
  testing::TempTree tree;
  tree.Write("dir/a", "bytes");
  tree.Write("dir/b", "other");
  FolderHandle folder;
  ASSERT_EQ(folder.OpenNamed(SystemEnv(), tree.Path("dir")), 0);
  const std::string placeName = ".twinspot-deleting-" + std::to_string(getpid());
  {
    HoldingPlace place;
    ASSERT_EQ(place.Open(std::move(folder)), 0);
    struct stat st;
    ASSERT_EQ(stat(tree.Path("dir/" + placeName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    TakenEntry taken;
    ASSERT_EQ(taken.Take(place, "a", {}), 0);
    EXPECT_FALSE(tree.Exists("dir/a"));
    FileStatus status;
    ASSERT_EQ(Into(taken.Describe(), status), 0);
    EXPECT_EQ(status.Size, 5u);
    FileHandle reading;
    ASSERT_EQ(taken.OpenForReading(reading), 0);
    char buffer[8];
    size_t got = 0;
    ASSERT_EQ(Into(reading.ReadAt(0, buffer, sizeof buffer), got), 0);
    EXPECT_EQ(std::string(buffer, got), "bytes");
    tree.Write("dir/a", "new");
    taken.PutBack();
    EXPECT_EQ(tree.Read("dir/a"), "new");
    EXPECT_EQ(tree.Read("dir/a.twinspot-kept"), "bytes");
    ASSERT_EQ(taken.Take(place, "b", {}), 0);
  }  // put back, and the place gone
  EXPECT_EQ(tree.Read("dir/b"), "other");
  EXPECT_FALSE(tree.Exists("dir/" + placeName));
}

// A link made beside a taken entry takes its name only where the name is free, and is
// taken away again with the entry put back: removed while its file has another name,
// else kept beside the entry's name.
TEST(PosixPlatform, ALinkBesideATakenEntryReplacesItOrIsTakenAway) {
  struct Row {
    const char* name;
    bool nameTaken;  // another file at the entry's name before the link is placed
    bool twinGone;   // the twin's own name gone once the link is made
    std::vector<std::string> after;  // the folder's entries, by name and contents, sorted
  } rows[] = {
      {"placed", false, false, {"entry=twin", "twin=twin"}},
      {"the name taken meanwhile", true, false,
       {"entry.twinspot-kept=mine", "entry=new", "twin=twin"}},
      {"the name taken meanwhile and the link the twin's last name", true, true,
       {"entry.twinspot-kept-2=mine", "entry.twinspot-kept=twin", "entry=new"}},
  };
  for (const Row& row : rows) {
    testing::TempTree tree;
    tree.Write("dir/entry", "mine");
    tree.Write("dir/twin", "twin");
    FolderHandle folder, twinFolder;
    ASSERT_EQ(folder.OpenNamed(SystemEnv(), tree.Path("dir")), 0) << row.name;
    ASSERT_EQ(twinFolder.OpenNamed(SystemEnv(), tree.Path("dir")), 0) << row.name;
    {
      HoldingPlace place;
      ASSERT_EQ(place.Open(std::move(folder)), 0) << row.name;
      TakenEntry taken;
      ASSERT_EQ(taken.Take(place, "entry", {}), 0) << row.name;
      FileStatus linked;
      ASSERT_EQ(Into(taken.LinkBeside(twinFolder, "twin", {}), linked), 0) << row.name;
      struct stat twin;
      ASSERT_EQ(stat(tree.Path("dir/twin").c_str(), &twin), 0) << row.name;
      EXPECT_EQ(linked.Id.Inode, twin.st_ino) << row.name;
      EXPECT_EQ(linked.LinkCount, 2u) << row.name;
      if (row.nameTaken) tree.Write("dir/entry", "new");
      if (row.twinGone) {
        ASSERT_EQ(unlink(tree.Path("dir/twin").c_str()), 0) << row.name;
      }
      EXPECT_EQ(taken.ReplaceByLink().IsOk(), !row.nameTaken) << row.name;
    }
    std::vector<std::string> after;
    for (const std::string& name : testing::EnumerationOrder(tree.Path("dir")))
      after.push_back(name + "=" + tree.Read("dir/" + name));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, row.after) << row.name;
  }
}

TEST(PosixPlatform, LinksAndFifosAtOpen) {
  testing::TempTree tree;
  tree.Write("file", "x");
  tree.Mkdir("folder");
  ASSERT_EQ(symlink(tree.Path("file").c_str(), tree.Path("link-to-file").c_str()), 0);
  ASSERT_EQ(symlink(tree.Path("folder").c_str(), tree.Path("link-to-folder").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0600), 0);
  FolderHandle top;
  ASSERT_EQ(top.OpenNamed(SystemEnv(), tree.Root()), 0);

  FileHandle file;
  EXPECT_EQ(file.OpenForReading(top, "link-to-file", {}), 3) << "a link is never opened";
  FolderHandle folder;
  EXPECT_EQ(folder.OpenChild(top, "link-to-folder", {}), 3) << "a link is never entered";
  EXPECT_EQ(folder.OpenChild(top, "file", {}), 3);
  EXPECT_EQ(folder.OpenChild(top, "missing", {}), 2);
  // A FIFO without a writer neither holds the open nor the read: it reads as empty.
  ASSERT_EQ(file.OpenForReading(top, "fifo", {}), 0);
  char byte;
  size_t got = 1;
  EXPECT_EQ(Into(file.Read(&byte, 1), got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Into(file.ReadAt(4, &byte, 1), got), 0) << "a FIFO reads as empty wherever the reading begins";
  EXPECT_EQ(got, 0u);
  FolderHandle parent;
  ASSERT_EQ(folder.OpenChild(top, "folder", {}), 0);
  ASSERT_EQ(parent.OpenParent(folder), 0);
  EXPECT_EQ(parent.Identity(), top.Identity());
}

// Read from the kernel: the size of the process's table of descriptors.
size_t DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "FDSize:") {
      size_t size = 0;
      status >> size;
      return size;
    }
  }
  return 0;
}

TEST(PosixPlatform, TheDescriptorTableIsGrownAtStart) {
  char name[] = "unit_tests";
  char* argv[] = {name, nullptr};
  StartProcess(1, argv);
  EXPECT_GE(DescriptorTableSize(), std::min<size_t>(SystemEnv().DescriptorLimit(), 16384));
  int probe = open("/dev/null", O_RDONLY);
  EXPECT_LT(probe, 64) << "the low numbers stay free";
  close(probe);
}

TEST(PosixPlatform, ParamStrZeroIsTheProgramsOwnPath) {
  // Whatever the caller put in argv[0]: a name that is no path of the program.
  static char name[] = "not-the-program";
  static char* argv[] = {name, nullptr};
  StartProcess(1, argv);
  const std::string program(ParamStr(0));
  struct stat named {}, running {};
  ASSERT_EQ(stat(program.c_str(), &named), 0) << program;
  ASSERT_EQ(stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(program[0], '/') << program;
  EXPECT_EQ(named.st_dev, running.st_dev) << program;
  EXPECT_EQ(named.st_ino, running.st_ino) << program;
}

TEST(PosixPlatform, ProcessorsAreThoseTheProcessMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(SystemEnv().ProcessorCount(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(SystemEnv().ProcessorCount(), unsigned(CPU_COUNT(&saved)));
}

// Positional reads, also several at once through one handle, and the file's identity.
TEST(PosixPlatform, ReadsAtAnOffsetOfTheirOwnAndTellsTheFile) {
  testing::TempTree tree;
  tree.Write("file", "0123456789");
  FolderHandle top;
  ASSERT_EQ(top.OpenNamed(SystemEnv(), tree.Root()), 0);
  FileHandle file;
  ASSERT_EQ(file.OpenForReading(top, "file", {}), 0);
  char buffer[8];
  size_t got = 0;
  for (auto [offset, expected] : {std::pair<uint64_t, std::string>{4, "4567"}, {8, "89"}, {20, ""}, {0, "0123"}}) {
    ASSERT_EQ(Into(file.ReadAt(offset, buffer, 4), got), 0) << offset;
    EXPECT_EQ(std::string(buffer, got), expected) << offset;
  }
  FileStatus opened, named;
  ASSERT_EQ(Into(file.Describe(), opened), 0);
  ASSERT_EQ(Into(top.StatEntry("file", {}), named), 0);
  EXPECT_EQ(opened.Id, named.Id);
  EXPECT_EQ(opened.ChangeTime, named.ChangeTime);
}

// Parts written in one call come out whole and in order, also where a signal cuts a
// write short anywhere in a part: the reader of the pipe signals the writer at each read.
TEST(PosixPlatform, PartsWrittenTogetherComeOutWholeAndInOrder) {
  // Of many sizes, empty ones among them, more than one call takes.
  std::vector<std::string> parts;
  std::string expected;
  for (size_t k = 0; k < 40; ++k) {
    std::string& part = parts.emplace_back();
    for (size_t size = k % 7 == 3 ? 0 : 1 + k * 7919 % 50000; part.size() < size;)
      part.push_back(char('a' + (part.size() + k) % 23));
    expected += part;
  }
  const std::vector<std::string_view> views(parts.begin(), parts.end());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  struct sigaction interrupting = {}, before = {};
  interrupting.sa_handler = [](int) {};  // no SA_RESTART: a write waiting for room returns short
  ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &before), 0);
  const pthread_t writer = pthread_self();
  std::string read;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      read.append(buffer, size_t(n));
      pthread_kill(writer, SIGUSR1);
    }
    close(ends[0]);
  });
  {
    FileHandle out = static_cast<PosixEnv&>(SystemEnv()).Adopted(ends[1], true);
    EXPECT_EQ(out.Write(views), 0);
  }
  reader.join();
  sigaction(SIGUSR1, &before, nullptr);
  ASSERT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected) << "the bytes differ from " << std::mismatch(read.begin(), read.end(), expected.begin()).first - read.begin();
}

// A file written out to an extent-based file system has its bytes at physical places,
// one block after another within an extent; where the system tells no places (tmpfs, or
// data not yet on the disk), the inode number stands for them.
TEST(PosixPlatform, DiskPlacesAreTheExtentsOrElseTheInode) {
  struct Row {
    const char* name;
    std::string folder;
    bool writtenOut;
    bool extents;
  } rows[] = {
      {"written out, on the temporary folder's disk", "", true, true},
      {"not yet written out", "", false, false},
      {"in memory only (tmpfs)", "/dev/shm", true, false},
  };
  for (const Row& row : rows) {
    const testing::TempTree tree;
    const std::string folder = row.folder.empty() ? tree.Root() : row.folder;
    struct statfs system;
    ASSERT_EQ(statfs(folder.c_str(), &system), 0) << row.name;
    // A temporary folder in memory tells no places either.
    if (row.extents && system.f_type == TMPFS_MAGIC) continue;
    char pattern[] = "/twinspot-place-XXXXXX";
    const std::string path = folder + pattern;
    std::string name = path;
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0) << row.name;
    const std::string data(1 << 20, 'p');
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size())) << row.name;
    if (row.writtenOut) fsync(fd);
    struct stat st;
    fstat(fd, &st);
    close(fd);
    FolderHandle top;
    ASSERT_EQ(top.OpenNamed(SystemEnv(), folder), 0) << row.name;
    FileHandle file;
    ASSERT_EQ(file.OpenForReading(top, name.substr(folder.size() + 1), {}), 0) << row.name;
    const uint64_t first = file.DiskPlace(0), next = file.DiskPlace(4096);
    unlink(name.c_str());
    if (row.extents) {
      EXPECT_NE(first, uint64_t(st.st_ino)) << row.name;
      EXPECT_EQ(next - first, 4096u) << row.name;
    } else {
      EXPECT_EQ(first, uint64_t(st.st_ino)) << row.name;
      EXPECT_EQ(next, first) << row.name;
    }
  }
}

}  // namespace
}  // namespace twinspot::platform
