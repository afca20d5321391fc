// Runs with many threads that meet a tree changing under them, or a low descriptor
// limit: the output is what one thread gives, and never a pair of files that differ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

// B differs from A in its second stretch, the spare outside the tree in its fourth, and
// both end and begin as A does: the stretches of a comparison on several threads would
// find each part of B alike to A if each read whichever file held B's name at the time.
TEST(Threads, AFileSwappedDuringItsComparisonIsNobodysTwin) {
  TempTree tree, outside;
  const size_t size = 16u << 20;  // stretches of 4 MiB on 8 threads
  std::string data = Blob(size, 9);
  tree.Write("A", data);
  const size_t inSecond = (4u << 20) + 100, inFourth = (12u << 20) + 100;
  data[inSecond] ^= 1;
  tree.Write("B", data);
  data[inSecond] ^= 1;
  data[inFourth] ^= 1;
  outside.Write("spare", data);
  const std::string b = tree.Path("B"), spare = outside.Path("spare");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, b.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  for (; runs < 300 && std::chrono::steady_clock::now() < end; ++runs) {
    const RunResult run = RunTwinspot({tree.Root()}, {.environment = {"TWINSPOT_THREADS=8"}});
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_NE(run.out.find("Found 0 same files."), std::string::npos) << "run " << runs << ":\n" << run.out;
  }
  stop = true;
  swapper.join();
  EXPECT_GE(runs, 20);
}

// 120 small files in 9 folders of 4 folders each, of five sizes and three contents.
void WriteLimitTree(const TempTree& tree) {
  for (int k = 0; k < 120; ++k)
    tree.Write("d" + std::to_string(k % 9) + "/e" + std::to_string(k % 4) + "/f" + std::to_string(k), Blob(300 + k % 5, k % 3));
}

// Runs the program under a descriptor limit, with only the standard descriptors inherited
// whoever runs the test; through a tracer where one is given.
std::vector<std::string> LimitedLauncher(const std::string& limit, const std::string& tracer = "") {
  std::string closeInherited;
  for (int fd = 3; fd < 64; ++fd) closeInherited += " " + std::to_string(fd) + "<&-";
  return {"bash", "-c", "exec" + closeInherited + "; exec prlimit " + limit + " " + tracer + " \"$@\"", "bash",
          TWINSPOT_BINARY};
}

// Workers take their descriptors out of the one-thread run's: whatever fits with one
// thread fits with eight, and prints the same.
TEST(Threads, ARunThatFitsTheLimitWithOneThreadFitsItWithEight) {
  TempTree tree;
  WriteLimitTree(tree);
  for (const char* limit : {"--nofile=8:8", "--nofile=12:12", "--nofile=40:40"}) {
    const std::vector<std::string> launcher = LimitedLauncher(limit);
    const RunResult one = RunTwinspot({tree.Root()}, {.launcher = launcher, .environment = {"TWINSPOT_THREADS=1"}});
    ASSERT_EQ(one.status, 0) << limit << "\n" << one.out;
    const RunResult eight = RunTwinspot({tree.Root()}, {.launcher = launcher, .environment = {"TWINSPOT_THREADS=8"}});
    EXPECT_EQ(eight.out, one.out) << limit;
    EXPECT_EQ(eight.status, 0) << limit;
  }
}

// A file a worker opened for itself mid-run (the machine's load, read before a wait)
// would, at a low limit that the budget fills, take the walk's last descriptor at some
// moment and end the run; so eight threads open only what one does. (Traced at a low
// limit, the sanitizers' own checks would find no descriptor left for themselves.)
TEST(Threads, EightThreadsOpenOnlyWhatOneOpens) {
  if (system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "needs strace";
  TempTree tree, outside;
  WriteLimitTree(tree);
  std::set<std::string> opened[2];
  for (int run = 0; run < 2; ++run) {
    const std::string trace = outside.Path("trace" + std::to_string(run));
    const RunResult result =
        RunTwinspot({tree.Root()}, {.launcher = LimitedLauncher("--nofile=1024:1024", "strace -f -qq -e trace=open,openat -o " + trace),
                                    // The leak check at the end cannot stop a traced process's threads.
                                    .environment = {run == 0 ? "TWINSPOT_THREADS=1" : "TWINSPOT_THREADS=8",
                                                    "ASAN_OPTIONS=detect_leaks=0"}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    std::istringstream lines(outside.Read("trace" + std::to_string(run)));
    for (std::string line; std::getline(lines, line);) {
      const size_t open = line.find('"'), close = line.find('"', open + 1);
      // ThreadSanitizer's runtime maps a file named by the process; nothing of the program's.
      if (close != std::string::npos && line.compare(open + 1, 10, "/tmp/tsan.") != 0)
        opened[run].insert(line.substr(open + 1, close - open - 1));
    }
  }
  for (const std::string& path : opened[1]) EXPECT_TRUE(opened[0].count(path)) << path << " opened with eight threads only";
}

// A loop device says it rotates (its queue/rotational is set to 1): the files the page
// cache holds are still read by several threads at once, without waiting for the disk's
// one reader, and the output is what one thread prints.
TEST(Threads, FilesInThePageCacheOfADiskThatRotatesAreReadInParallel) {
  SKIP_WITHOUT(Root);
  if (system("command -v losetup mkfs.ext4 strace >/dev/null") != 0) GTEST_SKIP() << "needs losetup, mkfs.ext4, strace";
  TempTree work;
  // Six hundred pairs of files of about 40 KiB, each pair a size of its own, written just
  // before the runs: all in the page cache.
  const std::string make =
      "import os,sys\n"
      "for k in range(600):\n"
      "  data=os.urandom(40960+k)\n"
      "  for copy in 'ab':\n"
      "    os.makedirs(f'{sys.argv[1]}/d{k%20}',exist_ok=True)\n"
      "    open(f'{sys.argv[1]}/d{k%20}/{copy}{k}','wb').write(data)\n";
  work.Write("make.py", make);
  const std::string script =
      "set -e; cd \"$1\"; truncate -s 128M disk.img; mkfs.ext4 -q -F disk.img; mkdir mnt;"
      "loop=$(losetup -f --show disk.img); trap 'umount mnt; losetup -d $loop' EXIT;"
      "echo 1 > /sys/block/${loop#/dev/}/queue/rotational; mount $loop mnt; python3 make.py mnt/tree;"
      "TWINSPOT_THREADS=1 \"$2\" mnt/tree > one.out;"
      // LeakSanitizer cannot work under a tracer.
      "ASAN_OPTIONS=detect_leaks=0 TWINSPOT_THREADS=4 strace -f -qq -e trace=preadv2 -o trace \"$2\" mnt/tree"
      " > four.out";
  const RunResult run = RunTwinspot({}, {.launcher = {"unshare", "-m", "sh", "-c", script, "sh", work.Root(), TWINSPOT_BINARY}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(work.Read("four.out"), work.Read("one.out"));
  // strace names each line by the thread that made the call.
  std::set<std::string> readers;
  std::istringstream trace(work.Read("trace"));
  for (std::string line; std::getline(trace, line);)
    if (line.find("RWF_NOWAIT") != std::string::npos) readers.insert(line.substr(0, line.find(' ')));
  EXPECT_GE(readers.size(), 2u) << "the cached files were read by one thread, or not asked of the cache";
}

}  // namespace
}  // namespace twinspot::testing
