// Trees shaped or changed to make the program act outside them, lose a file or run out
// of memory, stack or descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Removes a chain MakeChain made. Each folder removed waits on the file system's journal
// far longer than a walk takes to pass it, so the chain is cut into parts, each moved up
// beside it, and the parts are removed side by side (rm walks each folder by folder).
void RemoveChain(const std::string& top, int depth, const std::string& name) {
  constexpr int kParts = 8;
  const int topFolder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<std::string> parts{name};
  int folder = openat(topFolder, name.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 1; level < depth; ++level) {
    int next = -1;
    if (level % (depth / kParts) == 0) {
      parts.push_back("part" + std::to_string(level));
      EXPECT_EQ(renameat(folder, name.c_str(), topFolder, parts.back().c_str()), 0);
      next = openat(topFolder, parts.back().c_str(), O_RDONLY | O_DIRECTORY);
    } else {
      next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    }
    close(folder);
    folder = next;
  }
  close(folder);
  close(topFolder);
  std::vector<int> statuses(parts.size());
  std::vector<std::thread> removers;
  for (size_t k = 0; k < parts.size(); ++k)
    removers.emplace_back([&, k] { statuses[k] = system(("rm -rf '" + top + "/" + parts[k] + "'").c_str()); });
  for (std::thread& remover : removers) remover.join();
  EXPECT_EQ(statuses, std::vector<int>(parts.size(), 0));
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
  struct Run {
    const char* name;
    std::vector<std::string> launcher;  // e.g. a low descriptor limit
  };
  // Each chain is made once and walked by each of its runs, which change nothing in it:
  // making and removing the folders takes far longer than a walk.
  struct Chain {
    const char* name;
    int depth;
    std::string folderName;
    uint64_t peakLimitKiB;
    std::vector<Run> runs;
  } chains[] = {
      {"3,000 levels of 255-byte names", 3000, std::string(255, 'n'), 100 * 1024, {{"", {}}}},
      {"30,000 levels", 30000, "d", 400 * 1024, {{"", {}}, {", 40 descriptors", {"prlimit", "--nofile=40:40"}}}},
  };
  for (const Chain& chain : chains) {
    TempTree tree;
    // A copy at the top, in the middle and at the bottom, and in folders beside the
    // chain at the top and in the middle, so that the walk comes back up a long way to
    // folders it must still enter (whichever the platform lists first).
    const int middle = chain.depth / 2;
    MakeChain(tree.Root(), chain.depth, chain.folderName, [&](int level, int folder) {
      if (level == 0 || level == middle || level == chain.depth) WriteAt(folder, "copy", "deep copy");
      for (int side = 0; side < (level == 0 ? 10 : level == middle ? 1 : 0); ++side) {
        const std::string name = "side" + std::to_string(side);
        mkdirat(folder, name.c_str(), 0755);
        const int branch = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        WriteAt(branch, "copy", "deep copy");
        close(branch);
      }
    });
    for (const Run& run : chain.runs) {
      const std::string name = std::string(chain.name) + run.name;
      std::vector<std::string> launcher = run.launcher;
      if (!launcher.empty()) launcher.push_back(TWINSPOT_BINARY);
      const RunResult result = RunTwinspot({tree.Root()}, {.launcher = launcher});
      EXPECT_EQ(result.status, 0) << name << ": "
                                  << result.out.substr(result.out.size() - std::min<size_t>(result.out.size(), 300));
      EXPECT_NE(result.out.find("\rContents 14 files. (126 B) (0 KB)"), std::string::npos) << name;
      EXPECT_NE(result.out.find("\r\nFound 91 same files. (819 B) (0 KB)\r\n"), std::string::npos) << name;
      EXPECT_LT(result.peakKiB, chain.peakLimitKiB) << name;
    }
    RemoveChain(tree.Root(), chain.depth, chain.folderName);
  }
}

}  // namespace
}  // namespace twinspot::testing
