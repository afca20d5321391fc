// Runs over a file system whose reads fail in chosen ranges, with the kernel's own EIO
// (tests/failing_fs.cpp, mounted in a private namespace): the outcome is one per tree,
// whatever the threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

// The failure line names where the program was loaded, which differs from run to run.
std::string WithoutAddress(std::string out) {
  const std::string at = "in module twinspot at ";
  if (const size_t found = out.find(at); found != std::string::npos) out.erase(found + at.size(), out.find('.', found) - found - at.size());
  return out;
}

// keep/A and del/B are alike; del/C is A changed at one place and unreadable in one
// block. A few large files are read in any order, in stretches on several threads, and
// a failed read counts only where its file is alike with another in every block both
// could read: C's failure counts only where the change is in its unreadable block, or
// there is none. On every thread count the run either ends with C's error, deleting
// nothing, or finishes and deletes del/B.
TEST(ReadErrors, TheOutcomeOfAFailedReadIsTheSameOnEveryThreadCount) {
  SKIP_WITHOUT(Root);
  const std::string fileSystem = TWINSPOT_FAILING_FS;
  if (fileSystem.empty()) GTEST_SKIP() << "needs libfuse3 at build time (scripts/setup installs it)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
  constexpr size_t kMiB = 1u << 20, kBlock = 16u << 10;
  const size_t size = 16 * kMiB;  // four stretches of 4 MiB on 8 threads
  const std::string data = Blob(size, 5);
  const struct Row {
    const char* name;
    size_t changed;  // the byte of C that differs from A; size: none
    size_t bad;      // C's unreadable block
    bool counts;
  } rows[] = {
      {"changed in its last byte, unreadable in the middle", size - 1, 8 * kMiB, false},
      {"changed at 7 MiB, unreadable past 8 MiB", 7 * kMiB, 9 * kMiB, false},
      {"changed at 12 MiB, unreadable at 8 MiB", 12 * kMiB, 8 * kMiB, false},
      {"changed in its last byte, its last block unreadable", size - 1, size - kBlock, true},
      {"changed in its first byte, unreadable in the middle", 0, 8 * kMiB, false},
      {"alike, its first block unreadable", size, 0, true},
  };
  // The file system's folder is back; the program reads it through mnt.
  const std::string script =
      "mkdir -p \"$1/mnt\" && \"$2\" \"$1/back\" \"$3\" \"$1/mnt\" || exit 99;"
      "cd \"$1\"; TWINSPOT_THREADS=$5 \"$4\" mnt report \"-L$1/dirs\"; status=$?; umount mnt; exit $status";
  for (const Row& row : rows) {
    TempTree work;
    work.Write("dirs", "del\n");
    work.Write("back/keep/A", data);
    std::string c = data;
    if (row.changed < size) c[row.changed] ^= 1;
    work.Write("back/del/C", c);
    const std::string bad = "/del/C:" + std::to_string(row.bad) + ":" + std::to_string(kBlock);
    std::string firstOut, firstReport;
    for (const char* threads : {"1", "2", "8"}) {
      work.Write("back/del/B", data);
      const RunResult run = RunTwinspot(
          {}, {.input = "Y",
               .launcher = {"unshare", "-m", "sh", "-c", script, "sh", work.Root(), fileSystem, bad, TWINSPOT_BINARY,
                            threads}});
      const std::string where = std::string(row.name) + ", " + threads + " threads";
      if (run.status == 99) GTEST_SKIP() << "cannot mount a FUSE file system here: " << run.err;
      EXPECT_EQ(run.status, row.counts ? 1 : 0) << where << "\n" << run.out;
      EXPECT_EQ(run.out.find("I/O error 5.") != std::string::npos, row.counts) << where << "\n" << run.out;
      EXPECT_EQ(work.Exists("back/del/B"), row.counts) << where;
      EXPECT_TRUE(work.Exists("back/keep/A") && work.Exists("back/del/C")) << where;
      if (firstOut.empty()) {
        firstOut = WithoutAddress(run.out);
        firstReport = work.Read("report");
      }
      EXPECT_EQ(WithoutAddress(run.out), firstOut) << where << ": not what one thread printed";
      EXPECT_EQ(work.Read("report"), firstReport) << where << ": not the report of one thread";
    }
  }
}

}  // namespace
}  // namespace twinspot::testing
