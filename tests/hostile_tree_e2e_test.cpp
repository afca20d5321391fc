// Trees shaped or changed to make the program act outside them, lose a file or run out
// of memory, stack or descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "pty_session.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

// Writes a file into an open folder.
void WriteAt(int folder, const std::string& name, const std::string& data) {
  const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(write(file, data.data(), data.size()), ssize_t(data.size()));
  close(file);
}

// A chain of folders made one level at a time, as no single call takes the whole path.
// at(level, folder) runs in every folder of the chain, the top one being level 0.
void MakeChain(const std::string& top, int depth, const std::string& name,
               const std::function<void(int level, int folder)>& at) {
  int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0;; ++level) {
    at(level, folder);
    if (level == depth) break;
    mkdirat(folder, name.c_str(), 0755);
    const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = child;
  }
  close(folder);
}

void RemoveDeepTree(const std::string& path) {
  // rm walks folder by folder.
  EXPECT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
}

TEST(HostileTree, FolderSwappedForALinkDuringTheDeletionsKeepsEveryFileOutside) {
  SKIP_WITHOUT(Terminal);
  TempTree tree, outside, lists;
  const int kFiles = 300;
  for (int k = 0; k < kFiles; ++k) {
    const std::string name = "f" + std::to_string(k);
    tree.Write("keep/" + name, "copy " + name);
    tree.Write("sub/" + name, "copy " + name);
    outside.Write(name, "theirs " + name);
  }
  lists.Write("dirs", "sub");
  const std::string sub = tree.Path("sub"), swap = tree.Path("swap");
  ASSERT_EQ(symlink(outside.Root().c_str(), swap.c_str()), 0);

  PtySession session({tree.Root(), "-L" + lists.Path("dirs")}, tree.Root());
  ASSERT_TRUE(session.WaitFor("Delete files ('Y', 'N') ?"));
  // The folder the owner of sub can swap for a link to anywhere, over and over.
  std::atomic<bool> stop = false;
  int swaps = 0;
  std::thread swapper([&] {
    while (!stop) swaps += renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0;
  });
  session.Type("Y");
  EXPECT_EQ(session.Wait(), 0);
  stop = true;
  swapper.join();
  if (swaps % 2 == 1) renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);

  int outsideLeft = 0, keptLeft = 0;
  for (int k = 0; k < kFiles; ++k) {
    outsideLeft += outside.Exists("f" + std::to_string(k));
    keptLeft += tree.Exists("keep/f" + std::to_string(k));
  }
  EXPECT_EQ(outsideLeft, kFiles) << swaps << " swaps";
  EXPECT_EQ(keptLeft, kFiles);
}

TEST(HostileTree, DeepTreesAreWalkedWholeInBoundedMemory) {
  struct Row {
    const char* name;
    int depth;
    std::string folderName;
    std::vector<std::string> launcher;  // e.g. a low descriptor limit
    uint64_t peakLimitKiB;
  } rows[] = {
      {"3,000 levels of 255-byte names", 3000, std::string(255, 'n'), {}, 100 * 1024},
      {"30,000 levels", 30000, "d", {}, 400 * 1024},
      {"30,000 levels, 40 descriptors", 30000, "d", {"prlimit", "--nofile=40:40"}, 400 * 1024},
  };
  for (const Row& row : rows) {
    TempTree tree;
    // A copy at the top, in the middle and at the bottom, and in folders beside the
    // chain at the top and in the middle, so that the walk comes back up a long way to
    // folders it must still enter (whichever the platform lists first).
    const int middle = row.depth / 2;
    MakeChain(tree.Root(), row.depth, row.folderName, [&](int level, int folder) {
      if (level == 0 || level == middle || level == row.depth) WriteAt(folder, "copy", "deep copy");
      for (int side = 0; side < (level == 0 ? 10 : level == middle ? 1 : 0); ++side) {
        const std::string name = "side" + std::to_string(side);
        mkdirat(folder, name.c_str(), 0755);
        const int branch = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        WriteAt(branch, "copy", "deep copy");
        close(branch);
      }
    });
    std::vector<std::string> launcher = row.launcher;
    if (!launcher.empty()) launcher.push_back(TWINSPOT_BINARY);
    const RunResult run = RunTwinspot({tree.Root()}, {.launcher = launcher});
    EXPECT_EQ(run.status, 0) << row.name << ": " << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 300));
    EXPECT_NE(run.out.find("\rContents 14 files. (126 B) (0 KB)"), std::string::npos) << row.name;
    EXPECT_NE(run.out.find("\r\nFound 91 same files. (819 B) (0 KB)\r\n"), std::string::npos) << row.name;
    EXPECT_LT(run.peakKiB, row.peakLimitKiB) << row.name;
    RemoveDeepTree(tree.Path(row.folderName));
  }
}

}  // namespace
}  // namespace twinspot::testing
