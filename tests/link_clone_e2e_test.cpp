// Clone and link in place of deletion, on real file systems: a clone keeps every chosen
// file as it was, its blocks shared with its twin's where the file system can share
// them; a link makes the chosen name one of its twin's file where the two have one
// owner, group and mode; races lose nothing and change nothing outside the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "status_testing.h"
#include "platform/platform.h"
#include "pty_session.h"
#include "race_trees.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

// Whether this process has a mount namespace of its own, where the mounts of its tests
// (and of the programs it starts) are seen by no one else and vanish with it.
bool InPrivateMountNamespace() {
  static const bool entered = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

// A file system of one type mounted on a folder of its own: made in an image in a loop
// device, or a tmpfs. Why() tells why it could not be, where it could not.
class MountedFileSystem {
 public:
  explicit MountedFileSystem(const std::string& type) : root_(work_.Path("mnt")) {
    work_.Mkdir("mnt");
    if (!InPrivateMountNamespace()) {
      why_ = "no mount namespace of its own can be made here";
      return;
    }
    if (type == "tmpfs") {
      if (mount("twinspot-test", root_.c_str(), "tmpfs", 0, "size=64m") != 0) why_ = "tmpfs cannot be mounted here";
      mounted_ = why_.empty();
      return;
    }
    const std::string make = type == "xfs" ? "mkfs.xfs -q -f -m reflink=1" : "mkfs." + type + " -q -F";
    const std::string maker = make.substr(0, make.find(' '));
    if (system(("command -v " + maker + " >/dev/null").c_str()) != 0) {
      why_ = "needs " + maker;
      return;
    }
    const std::string image = work_.Path("image");
    const std::string script = "truncate -s 320M '" + image + "' && " +
                               (type == "btrfs" ? "mkfs.btrfs -q -f" : make) + " '" + image + "' >/dev/null 2>&1";
    if (system(script.c_str()) != 0) {
      why_ = maker + " failed";
      return;
    }
    if (system(("mount -o loop '" + image + "' '" + root_ + "' 2>/dev/null").c_str()) != 0) {
      why_ = "the kernel here cannot mount " + type + " from a loop device";
      return;
    }
    mounted_ = true;
  }
  ~MountedFileSystem() {
    if (mounted_) umount2(root_.c_str(), MNT_DETACH);
  }
  const std::string& Why() const { return why_; }
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  // The folder beside the mount, for the dirs list.
  const TempTree& Work() const { return work_; }

 private:
  TempTree work_;
  std::string root_;
  std::string why_;
  bool mounted_ = false;
};

// Why a test had none of its file systems, where it had none; where it had some, it says
// which it went without. skipped: "type: why" of each it went without, joined by "; ".
std::string WhyNoneRan(const std::string& skipped, size_t types) {
  if (skipped.empty()) return "";
  if (size_t(std::count(skipped.begin(), skipped.end(), ';')) + 1 == types) return skipped;
  std::printf("[  SKIPPED ] in part: %s\n", skipped.c_str());
  return "";
}

// Runs check on each of the file system types that can be mounted here; why none could
// be, where none could (a part skipped is said, and the test goes on).
// check takes the mounted file system and its type.
template <typename Check>
std::string OnEachFileSystem(std::initializer_list<const char*> types, const Check& check) {
  std::string skipped;
  for (const char* type : types) {
    SCOPED_TRACE(type);
    const MountedFileSystem fs(type);
    if (!fs.Why().empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + type + ": " + fs.Why();
      continue;
    }
    check(fs, std::string(type));
  }
  return WhyNoneRan(skipped, types.size());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// What a clone must leave as it was.
struct Kept {
  ino_t inode;
  uid_t owner;
  mode_t mode;
  timespec modified, changed;
  bool operator==(const Kept& other) const {
    return inode == other.inode && owner == other.owner && mode == other.mode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

Kept KeptOf(const std::string& path) {
  const struct stat st = StatOf(path);
  return Kept{st.st_ino, st.st_uid, st.st_mode, st.st_mtim, st.st_ctim};
}

// The bytes that only one file holds, as btrfs counts them below the folder.
uint64_t BtrfsExclusiveBytes(const std::string& folder) {
  sync();
  FILE* const pipe = popen(("btrfs filesystem du -s --raw '" + folder + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[512];
  unsigned long long total = 0, exclusive = UINT64_MAX;
  while (fgets(line, sizeof line, pipe) != nullptr)
    if (sscanf(line, "%llu %llu", &total, &exclusive) == 2) break;
  pclose(pipe);
  return exclusive;
}

// The bytes the file system holds in use.
uint64_t UsedBytes(const std::string& folder) {
  sync();
  struct statvfs fs {};
  EXPECT_EQ(statvfs(folder.c_str(), &fs), 0);
  return uint64_t(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
}

// Pairs keep/NAME and sub/NAME of one content each, of sizes that end inside a block,
// fill blocks whole, and need more than one call of the sharing (16 MiB each).
const std::map<std::string, size_t> kPairs = {
    {"small", 5000}, {"blocks", 1 << 20}, {"large", (16 << 20) + 5000}};

void WritePairs(const std::string& root) {
  uint32_t seed = 1;
  for (const auto& [name, size] : kPairs) {
    const std::string bytes = Blob(size, seed++);
    WriteFile(root + "/keep/" + name, bytes);
    WriteFile(root + "/sub/" + name, bytes);
  }
}

RunResult RunOn(const std::string& root, const TempTree& work, const std::string& action) {
  work.Write("dirs", "sub");
  return RunTwinspot({root, action, "-L" + work.Path("dirs")}, {.input = "Y"});
}

TEST(Clone, SharesTheBlocksAndKeepsEveryChosenFileAsItWas) {
  SKIP_WITHOUT(Root);
  const std::string why = OnEachFileSystem({"btrfs", "xfs"}, [&](const MountedFileSystem& fs, const std::string& type) {
    WritePairs(fs.Root());
    // The chosen files another user's, with rights and times of their own.
    std::map<std::string, Kept> before;
    for (const auto& [name, size] : kPairs) {
      const std::string path = fs.Path("sub/" + name);
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      const timespec times[2] = {{978307200, 5}, {978307200, 5}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      before[name] = KeptOf(path);
    }
    const uint64_t exclusive = type == "btrfs" ? BtrfsExclusiveBytes(fs.Root()) : 0;
    const uint64_t used = UsedBytes(fs.Root());

    const RunResult run = RunOn(fs.Root(), fs.Work(), "-C");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\r\nSelected 3 files to clone. (17,835,792 B) ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" KB)\r\n\r\nClone files ('Y', 'N') ?"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Failed to clone file: "), std::string::npos) << run.out;
    uint32_t seed = 1;
    for (const auto& [name, size] : kPairs) {
      EXPECT_TRUE(KeptOf(fs.Path("sub/" + name)) == before[name]) << name;
      EXPECT_EQ(ReadFile(fs.Path("sub/" + name)), Blob(size, seed)) << name;
      EXPECT_EQ(ReadFile(fs.Path("keep/" + name)), Blob(size, seed++)) << name;
    }
    // The space of the chosen files is free, but for what a block beyond their ends holds.
    const uint64_t shared = (17 << 20) + 10000 - 2 * 4096;
    if (type == "btrfs") {
      EXPECT_LE(BtrfsExclusiveBytes(fs.Root()) + shared, exclusive);
    } else {
      EXPECT_LE(UsedBytes(fs.Root()) + shared, used);
    }
    EXPECT_EQ(LeftBehind(fs.Path("sub")), std::vector<std::string>{});

    // The platform's own call, on two files that differ in their last byte only: the file
    // system finds them different, and the call fails with both as they were.
    const std::string bytes = Blob(20 << 20, 7);
    std::string other = bytes;
    other.back() ^= 1;
    WriteFile(fs.Path("differ/a"), bytes);
    WriteFile(fs.Path("differ/b"), other);
    platform::FolderHandle folder;
    platform::FileHandle a, b;
    ASSERT_EQ(folder.OpenNamed(platform::SystemEnv(), fs.Path("differ")), 0);
    ASSERT_EQ(a.OpenForReading(folder, "a", {}), 0);
    ASSERT_EQ(b.OpenForReading(folder, "b", {}), 0);
    EXPECT_NE(b.ShareBlocksWith(a, bytes.size()), 0);
    EXPECT_EQ(ReadFile(fs.Path("differ/b")), other);
    EXPECT_EQ(ReadFile(fs.Path("differ/a")), bytes);
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(Clone, WhereTheFileSystemCannotShareBlocksEachFileFailsAndStaysAsItWas) {
  SKIP_WITHOUT(Root);
  const std::string why = OnEachFileSystem({"ext4", "tmpfs"}, [&](const MountedFileSystem& fs, const std::string&) {
    WritePairs(fs.Root());
    std::map<std::string, Kept> before;
    for (const auto& [name, size] : kPairs) before[name] = KeptOf(fs.Path("sub/" + name));
    const RunResult run = RunOn(fs.Root(), fs.Work(), "-c");
    EXPECT_EQ(run.status, 0);
    size_t failures = 0;
    for (size_t at = 0; (at = run.out.find("Failed to clone file: sub/", at)) != std::string::npos; ++at) ++failures;
    EXPECT_EQ(failures, kPairs.size()) << run.out;
    uint32_t seed = 1;
    for (const auto& [name, size] : kPairs) {
      EXPECT_TRUE(KeptOf(fs.Path("sub/" + name)) == before[name]) << name;
      EXPECT_EQ(ReadFile(fs.Path("sub/" + name)), Blob(size, seed++)) << name;
    }
    EXPECT_EQ(LeftBehind(fs.Path("sub")), std::vector<std::string>{});
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(Link, MakesTheChosenNamesLinksOfTheirTwinsOfOneOwnerAndMode) {
  SKIP_WITHOUT(Root);
  TempTree tree, work;
  struct Row {
    const char* name;
    std::function<void(const std::string& chosen)> make;
    bool links;
  } rows[] = {
      {"same", [](const std::string&) {}, true},
      {"other-owner", [](const std::string& chosen) { ASSERT_EQ(chown(chosen.c_str(), 65534, 0), 0); }, false},
      {"other-group", [](const std::string& chosen) { ASSERT_EQ(chown(chosen.c_str(), 0, 65534), 0); }, false},
      {"other-mode", [](const std::string& chosen) { ASSERT_EQ(chmod(chosen.c_str(), 0600), 0); }, false},
  };
  uint32_t seed = 1;
  for (const Row& row : rows) {
    tree.Write("keep/" + std::string(row.name), Blob(3000, seed));
    tree.Write("sub/" + std::string(row.name), Blob(3000, seed++));
    ASSERT_EQ(chmod(tree.Path("keep/" + std::string(row.name)).c_str(), 0644), 0);
    ASSERT_EQ(chmod(tree.Path("sub/" + std::string(row.name)).c_str(), 0644), 0);
    row.make(tree.Path("sub/" + std::string(row.name)));
  }
  std::map<std::string, ino_t> before;
  for (const Row& row : rows) before[row.name] = StatOf(tree.Path("sub/" + std::string(row.name))).st_ino;
  work.Write("dirs", "sub");
  const RunResult run =
      RunTwinspot({tree.Root(), "rep", "-h", "-L" + work.Path("dirs")}, {.input = "Y", .workingFolder = work.Root()});
  EXPECT_EQ(run.status, 0);
  // The report tells the run in the same words.
  const std::string report = work.Read("rep.Twinspot");
  EXPECT_NE(report.find("\r\nSelected 4 files to link. (12,000 B) ("), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nsub/same\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nFailed to link file: sub/other-owner\r\n"), std::string::npos) << report;
  EXPECT_NE(run.out.find("\r\nSelected 4 files to link. (12,000 B) ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" KB)\r\n\r\nLink files ('Y', 'N') ?"), std::string::npos) << run.out;
  seed = 1;
  for (const Row& row : rows) {
    const std::string chosen = "sub/" + std::string(row.name), twin = "keep/" + std::string(row.name);
    const struct stat now = StatOf(tree.Path(chosen)), kept = StatOf(tree.Path(twin));
    EXPECT_EQ(now.st_ino == kept.st_ino, row.links) << row.name;
    EXPECT_EQ(now.st_nlink, row.links ? 2u : 1u) << row.name;
    if (!row.links) {
      EXPECT_EQ(now.st_ino, before[row.name]) << row.name;
    }
    EXPECT_EQ(run.out.find("Failed to link file: " + chosen + "\r\n") != std::string::npos, !row.links) << run.out;
    EXPECT_EQ(tree.Read(chosen), Blob(3000, seed)) << row.name;
    EXPECT_EQ(tree.Read(twin), Blob(3000, seed++)) << row.name;
  }
  EXPECT_EQ(LeftBehind(tree.Path("sub")), std::vector<std::string>{});
}

// How many files below the folder hold each content (every name of a file counts).
TEST(Link, NamesExchangedDuringTheLinksLoseNoContent) {
  SKIP_WITHOUT(Terminal);
  const std::string prompt = "Link files ('Y', 'N') ?";
  for (const char* threads : {"1", "8"}) {
    for (int run = 0; run < 20; ++run) {
      const std::string how = std::string(threads) + " threads, run " + std::to_string(run);
      // Only d_i may become a link, and u_i is in its place whenever the two names are
      // exchanged.
      const ExchangeTree exchanged;
      const TempTree& tree = exchanged.tree;
      PtySession session({tree.Root(), "-H", "-L" + exchanged.Dirs()}, tree.Root(),
                         {"env", std::string("TWINSPOT_THREADS=") + threads, TWINSPOT_BINARY});
      ASSERT_TRUE(session.WaitFor(prompt)) << how;
      {
        const NameExchanger exchanger(exchanged);
        session.Type("Y");
        EXPECT_EQ(session.Wait(), 0) << how;
      }
      const std::map<std::string, int> contents = Contents(tree.Root());
      for (int i = 0; i < ExchangeTree::kFiles; ++i) {
        EXPECT_EQ(contents.count(ExchangeTree::UniqueBytes(i)), 1u) << how << ": u" << i << "'s bytes are gone";
        EXPECT_EQ(contents.at(ExchangeTree::KeptBytes(i)), 2) << how << ": k" << i << "'s bytes, twice";
        const struct stat u = StatOf(tree.Path("del/u" + std::to_string(i)));
        const struct stat d = StatOf(tree.Path("del/d" + std::to_string(i)));
        // Whichever name holds it, u_i's file is never made a link of another.
        EXPECT_EQ(std::min(u.st_nlink, d.st_nlink), 1u) << how;
      }
      EXPECT_EQ(LeftBehind(tree.Path("del")), std::vector<std::string>{}) << how;
    }
  }
}

TEST(Link, AFolderMovedOutDuringTheLinksChangesNothingThere) {
  SKIP_WITHOUT(Terminal);
  const std::string prompt = "Link files ('Y', 'N') ?", failed = "Failed to link file: ";
  MovedOutTree moved;
  PtySession session({moved.tree.Root(), "-H", "-L" + moved.Dirs()}, moved.tree.Root());
  EXPECT_EQ(moved.MoveOutDuringTheRun(session, prompt), 0);

  const std::vector<std::string> lines = ActionLines(session.Screen(), prompt);
  size_t failures = 0;
  for (const std::string& line : lines) {
    const bool lineFailed = line.compare(0, failed.size(), failed) == 0;
    // Once the folder is out of the tree, nothing more is linked in it.
    if (failures > 0) {
      EXPECT_TRUE(lineFailed) << line.substr(0, 40);
    }
    failures += lineFailed;
    const std::string path = lineFailed ? line.substr(failed.size()) : line;
    EXPECT_EQ(StatOf(moved.outside.Path(path)).st_nlink, lineFailed ? 1u : 2u) << path.substr(0, 40);
  }
  EXPECT_EQ(lines.size(), size_t(MovedOutTree::kPairs));
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(LeftBehind(moved.outside.Path("sub")), std::vector<std::string>{});
  for (int i = 0; i < MovedOutTree::kPairs; i += 97)
    EXPECT_EQ(moved.tree.Read("keep/" + MovedOutTree::Name(i)), MovedOutTree::Bytes(i));
}

}  // namespace
}  // namespace twinspot::testing
