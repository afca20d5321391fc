// The comparison phase on small trees: pair lines, counters, summaries, the dirs-list
// rule and ask mode through a pipe, and failures at the right pair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "example_tree.h"
#include "reference_search.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

const std::string kClear = "\r" + std::string(79, ' ') + "\r";

TEST(PairSearch, TheExampleWithAskModeAndKeyTwo) {
  const ExampleTree example;
  const std::string &first = example.first, &second = example.second;
  const RunResult run = RunTwinspot({example.tree.Root(), "-A"}, {.input = "2"});
  const ReferenceResult expected =
      ReferenceSearch(example.tree.Root(), example.listing, {.askMode = true, .keys = "2"});
  EXPECT_EQ(PairPhase(run.out), expected.console);
  // The rows it leaves: pair line, selection, the cleared progress row, the summary.
  EXPECT_NE(run.out.find("   1: " + first + " - " + second + "\r\nDelete first or second file (press '1' or '2') or "
                         "other to continue." + kClear + "Selected " + second + "\r\n"),
            std::string::npos);
  EXPECT_NE(run.out.find(kClear + "\r\nFound 1 same files. (5 B) (0 KB)\r\n\r\nSelected 1 files to delete. (5 B) (0 KB)"),
            std::string::npos);
  EXPECT_EQ(run.status, 0);
}

TEST(PairSearch, CountsSizesAndContents) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string found;
    bool compared;
  } rows[] = {
      {"three copies give three pairs", {{"x", "same"}, {"y", "same"}, {"z", "same"}},
       "Found 3 same files. (12 B) (0 KB)", true},
      {"empty files are never compared", {{"e1", ""}, {"e2", ""}}, "Found 0 same files. (0 B) (0 KB)", false},
      {"equal size, other bytes", {{"p", "abcd"}, {"q", "abce"}}, "Found 0 same files. (0 B) (0 KB)", true},
      {"different sizes are passed over", {{"p", "abc"}, {"q", "abcd"}}, "Found 0 same files. (0 B) (0 KB)", false},
      {"one file", {{"only", "x"}}, "Found 0 same files. (0 B) (0 KB)", false},
  };
  for (const Row& row : rows) {
    TempTree tree;
    for (const auto& [path, data] : row.files) tree.Write(path, data);
    const RunResult run = RunTwinspot({tree.Root()});
    const std::string phase = PairPhase(run.out);
    EXPECT_EQ(phase, ReferenceSearch(tree.Root(), WalkListing(tree.Root())).console) << row.name;
    EXPECT_TRUE(phase.ends_with(row.found + "\r\n\r\n")) << row.name;
    EXPECT_EQ(phase.find("Comparing") != std::string::npos, row.compared) << row.name;
  }
}

TEST(PairSearch, NoPairsLeavesSummaryOnTheClearedRow) {
  TempTree tree;
  const RunResult run = RunTwinspot({tree.Root()});
  EXPECT_EQ(PairPhase(run.out), "Searching... " + kClear + "Found 0 same files. (0 B) (0 KB)\r\n\r\n");
  EXPECT_TRUE(run.out.ends_with("\r\n\r\nTwinspot finished.\r\n"));
}

TEST(PairSearch, CounterOfTenThousandIsNotCut) {
  TempTree tree;
  for (int k = 0; k < 142; ++k) tree.Write("c" + std::to_string(k), "copy");  // 10,011 pairs
  const std::string phase = PairPhase(RunTwinspot({tree.Root()}).out);
  EXPECT_NE(phase.find(kClear + "9999: "), std::string::npos);
  EXPECT_NE(phase.find(kClear + "10000: "), std::string::npos);
  EXPECT_TRUE(phase.ends_with("Found 10011 same files. (40,044 B) (39 KB)\r\n\r\n"));
}

TEST(PairSearch, DirsListRuleWithKeys) {
  struct Row {
    const char* name;
    std::string dirsList;
    std::vector<std::string> entries;
    std::string keys;
  } rows[] = {
      {"listed against not listed", "keep/\ncango", {"cango/"}, ""},
      {"another case names another folder", "CanGo\nOther/", {"CanGo/", "Other/"}, ""},
      {"both listed", "cango\nother", {"cango/", "other/"}, ""},
      {"top level by an empty line", "\nnothing", {"", "nothing/"}, ""},
      {"a subdirectory of a listed one", "cango/", {"cango/"}, ""},
      {"rule and key 1 on the same file", "cango", {"cango/"}, "111111"},
      {"rule and key 2", "cango", {"cango/"}, "222222"},
  };
  for (const Row& row : rows) {
    TempTree tree;
    tree.Write("top.txt", "dup");
    tree.Write("cango/one.txt", "dup");
    tree.Write("other/two.txt", "dup");
    tree.Write("cango/deeper/three.txt", "dup");
    tree.Write("cango/solo.txt", "solo!");
    TempTree lists;
    lists.Write("dirs", row.dirsList);
    std::vector<std::string> args = {tree.Root(), "-L" + lists.Path("dirs")};
    if (!row.keys.empty()) args.push_back("-a");
    const RunResult run = RunTwinspot(args, {.input = row.keys + "N"});
    const ReferenceResult expected = ReferenceSearch(
        tree.Root(), WalkListing(tree.Root()), {.dirsList = row.entries, .askMode = !row.keys.empty(), .keys = row.keys});
    EXPECT_EQ(PairPhase(run.out), expected.console) << row.name;
    const std::string selected = "Selected " + std::to_string(expected.deleteList.size()) + " files to delete. (" +
                                 std::to_string(expected.deleteBytes) + " B) (0 KB)\r\n\r\n";
    EXPECT_NE(run.out.find(selected), std::string::npos) << row.name << "\n" << run.out;
  }
}

TEST(PairSearch, NamesThatDifferInCaseAreDifferentFiles) {
  // The first choice must not keep the second, which differs only in case, off the list.
  TempTree tree;
  for (const char* name : {"x/A.txt", "x/a.txt", "z.txt"}) tree.Write(name, "dup");
  const std::vector<std::string> listing = WalkListing(tree.Root());
  const std::string keys = "111";
  const RunResult run = RunTwinspot({tree.Root(), "-A"}, {.input = keys + "N"});
  const ReferenceResult expected = ReferenceSearch(tree.Root(), listing, {.askMode = true, .keys = keys});
  EXPECT_EQ(PairPhase(run.out), expected.console);
  ASSERT_EQ(expected.deleteList.size(), 2u);
  EXPECT_NE(run.out.find("Selected 2 files to delete. (6 B) (0 KB)\r\n"), std::string::npos) << run.out;
}

// The first pair in list order that opens path, as the pair-by-pair search meets it.
std::string FirstComparingLine(const std::vector<std::string>& listing, const std::string& path, size_t size,
                               const TempTree& tree) {
  auto name = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  auto sizeOf = [&](const std::string& p) {
    struct stat st;
    stat(tree.Path(p).c_str(), &st);
    return size_t(st.st_size);
  };
  for (size_t i = 0; i < listing.size(); ++i)
    for (size_t j = i + 1; j < listing.size(); ++j)
      if (sizeOf(listing[i]) == size && sizeOf(listing[j]) == size && (listing[i] == path || listing[j] == path))
        return "\rComparing " + name(listing[i]) + " and " + name(listing[j]);
  return "";
}

TEST(PairSearch, UnreadableFileFailsAtItsFirstPair) {
  SKIP_WITHOUT(Root);
  for (int copies : {2, 4}) {  // a group of two, and a group compared as a whole
    TempTree tree;
    for (int k = 0; k < copies; ++k) tree.Write("d" + std::to_string(k) + "/f", "same bytes");
    tree.Write("other", "0123456789");
    chmod(tree.Path("d1/f").c_str(), 0);
    const std::vector<std::string> listing = WalkListing(tree.Root());
    const RunResult run = RunTwinspot({tree.Root()}, {.unprivileged = true});
    const std::string expected = FirstComparingLine(listing, "d1/f", 10, tree);
    const size_t failure = run.out.find("Exception EInOutError in module twinspot at ");
    ASSERT_NE(failure, std::string::npos) << run.out;
    EXPECT_TRUE(run.out.substr(0, failure).ends_with(expected)) << copies << ": " << run.out;
    EXPECT_TRUE(run.out.ends_with(".\nFile access denied.\r\n"));
    // The pairs before it were answered as the pair-by-pair search answers them.
    const std::string before = ReferenceSearch(tree.Root(), listing).console;
    EXPECT_TRUE(before.starts_with(PairPhase(run.out.substr(0, failure)))) << copies;
    EXPECT_EQ(run.status, 1);
  }
}

// Megabytes of pieces before the failure, formatted on the threads block by block: the
// failure comes at the same pair, after every byte one thread writes before it.
TEST(PairSearch, UnreadableFileAfterManyBlocksOfPiecesFailsAtItsFirstPair) {
  SKIP_WITHOUT(Root);
  TempTree tree;
  for (int k = 0; k < 250; ++k) tree.Write("f" + std::to_string(k), Blob(40, k));
  std::vector<std::string> listing = WalkListing(tree.Root());
  // The last two files listed make a group of their own, the last one unreadable.
  const std::string& u = listing[listing.size() - 2];
  const std::string& v = listing.back();
  tree.Write(u, "same bytes");
  tree.Write(v, "same bytes");
  chmod(tree.Path(v).c_str(), 0);
  const std::string expected = FirstComparingLine(listing, v, 10, tree);
  const std::string before = ReferenceSearch(tree.Root(), listing).console;
  for (const char* threads : {"1", "8"}) {
    const RunResult run =
        RunTwinspot({tree.Root()}, {.unprivileged = true, .environment = {std::string("TWINSPOT_THREADS=") + threads}});
    const size_t failure = run.out.find("Exception EInOutError in module twinspot at ");
    ASSERT_NE(failure, std::string::npos) << threads;
    ASSERT_GT(failure, size_t(1) << 20) << threads << ": too few pieces before the failure";
    EXPECT_TRUE(run.out.substr(0, failure).ends_with(expected)) << threads;
    EXPECT_TRUE(run.out.ends_with(".\nFile access denied.\r\n")) << threads;
    EXPECT_TRUE(before.starts_with(PairPhase(run.out.substr(0, failure)))) << threads;
    EXPECT_EQ(run.status, 1) << threads;
  }
}

// A group of same-size files larger than the descriptor limit: the files held open are
// sized from the limit, so the run ends as it would with any limit.
TEST(PairSearch, LowDescriptorLimit) {
  TempTree tree;
  for (int k = 0; k < 200; ++k) tree.Write("d" + std::to_string(k % 3) + "/f" + std::to_string(k), Blob(40, k % 7));
  for (const char* limit : {"--nofile=128:128", "--nofile=16:16"}) {
    const RunResult run = RunTwinspot({tree.Root()}, {.launcher = {"prlimit", limit, TWINSPOT_BINARY}});
    EXPECT_EQ(run.err, "") << limit;
    EXPECT_EQ(PairPhase(run.out), ReferenceSearch(tree.Root(), WalkListing(tree.Root())).console) << limit;
    EXPECT_EQ(run.status, 0) << limit;
  }
}

// A FUSE file system with libfuse's own node numbers (as sshfs has) gives a file a new
// inode number once the kernel has let it go. With the caches dropped between the walk
// and the comparison (the file system holds the first opening of a file until the drop
// is done), every pair is found as without the drop, and the copies chosen are deleted.
TEST(PairSearch, OnAFileSystemThatRenumbersItsFilesThePairsAreThoseFoundWithoutTheDrop) {
#ifndef TWINSPOT_RENUMBERING_FS
  GTEST_SKIP() << "built without libfuse3 (libfuse3-dev): no FUSE file system to test on";
#else
  SKIP_WITHOUT(Root);
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
  for (const char* threads : {"1", "8"}) {
    TempTree work;
    for (int k = 0; k < 20; ++k) {
      const std::string data = Blob(1000 + size_t(k), uint32_t(k));
      work.Write("back/d" + std::to_string(k % 4) + "/a" + std::to_string(k), data);
      work.Write("back/e/b" + std::to_string(k), data);
    }
    work.Mkdir("mnt");
    work.Mkdir("hold");
    work.Write("dirs", "e");
    // Each pair asked about is passed over (the dirs list chooses e/), then the deletion confirmed.
    work.Write("keys", std::string(20, '0') + "Y");
    // $1 the work folder, $2 the file system, $3 the program, $4 its threads.
    const std::string script =
        "work=$1 fs=$2 program=$3 threads=$4; cd \"$work\" && mkfifo hold/opened hold/go || exit 1;"
        "\"$fs\" \"$work/back\" \"$work/mnt\" || exit 77;"
        "TWINSPOT_THREADS=$threads \"$program\" mnt > plain.out; umount mnt;"
        // The drop, once the first file is being opened; given up on when none is.
        "dropped() {"
        "  \"$fs\" \"$work/back\" \"$work/mnt\" \"$work/hold\" || exit 1;"
        "  (cat hold/opened > /dev/null; echo 3 > /proc/sys/vm/drop_caches; echo > hold/go) & drop=$!;"
        "  TWINSPOT_THREADS=$threads \"$program\" mnt \"$@\" < keys; status=$?; kill $drop 2>/dev/null;"
        "  umount mnt; return $status; };"
        "dropped > dropped.out && dropped -A -L\"$work/dirs\" > deleted.out";
    const RunResult run = RunTwinspot(
        {}, {.launcher = {"unshare", "-m", "sh", "-c", script, "sh", work.Root(), TWINSPOT_RENUMBERING_FS,
                          TWINSPOT_BINARY, threads}});
    if (run.status == 77) GTEST_SKIP() << "mounting a FUSE file system is not allowed here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string plain = work.Read("plain.out");
    EXPECT_NE(plain.find("Found 20 same files."), std::string::npos) << plain;
    EXPECT_EQ(work.Read("dropped.out"), plain) << threads << " threads";
    const std::string deleted = work.Read("deleted.out");
    EXPECT_EQ(deleted.find("Failed to delete"), std::string::npos) << deleted;
    for (int k = 0; k < 20; ++k) {
      EXPECT_TRUE(work.Exists("back/d" + std::to_string(k % 4) + "/a" + std::to_string(k))) << k;
      EXPECT_FALSE(work.Exists("back/e/b" + std::to_string(k))) << k << ", " << threads << " threads: " << deleted;
    }
  }
#endif
}

}  // namespace
}  // namespace twinspot::testing
