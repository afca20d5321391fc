// The deletion run never removes the last copy of a content, and never a file other than
// the one that was compared.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "pty_session.h"
#include "reference_search.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

const std::string kPrompt = "Delete files ('Y', 'N') ?";

// The console lines of the deletions, in order.
std::vector<std::string> DeletionLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = out.find(kPrompt);
  if (at == std::string::npos) return lines;
  at = out.find('\r', at + kPrompt.size() + 80) + 1;
  for (size_t end; (end = out.find("\r\n", at)) != std::string::npos && end > at; at = end + 2)
    lines.push_back(out.substr(at, end - at));
  return lines;
}

TEST(Deletion, ChoosingEveryCopyLeavesOne) {
  // By keys: (x, y) 1 chooses x, (x, z) 2 chooses z, (y, z) 1 chooses y.
  TempTree byKeys;
  for (const char* name : {"x", "y", "z"}) byKeys.Write(name, "triplet");
  const std::vector<std::string> listing = WalkListing(byKeys.Root());
  RunResult run = RunTwinspot({byKeys.Root(), "-A"}, {.input = "121Y"});
  EXPECT_EQ(DeletionLines(run.out), (std::vector<std::string>{"   1: " + listing[0], "   2: " + listing[2],
                                                              "   3: Failed to delete file: " + listing[1]}));
  EXPECT_TRUE(byKeys.Exists(listing[1]));
  EXPECT_FALSE(byKeys.Exists(listing[0]) || byKeys.Exists(listing[2]));

  // By the dirs-list rule for the two listed copies and a key for the third.
  TempTree byRule, lists;
  byRule.Write("cango/p", "triplet");
  byRule.Write("cango/q", "triplet");
  byRule.Write("keep/r", "triplet");
  lists.Write("dirs", "cango");
  // Keys choose keep/r wherever it stands in a pair and nothing in the pair without it.
  const std::vector<std::string> order = WalkListing(byRule.Root());
  std::string keys;
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size(); ++j) keys += order[i] == "keep/r" ? '1' : order[j] == "keep/r" ? '2' : '0';
  run = RunTwinspot({byRule.Root(), "-A", "-L" + lists.Path("dirs")}, {.input = keys + "Y"});
  int survivors = 0, failures = 0;
  for (const char* name : {"cango/p", "cango/q", "keep/r"}) survivors += byRule.Exists(name);
  for (const std::string& line : DeletionLines(run.out)) failures += line.find("Failed to delete file: ") != std::string::npos;
  EXPECT_EQ(survivors, 1) << run.out;
  EXPECT_EQ(failures, 1) << run.out;
  EXPECT_EQ(run.status, 0);
}

// Contents of one size, every copy of each chosen by keys: one of each is left, whichever
// item names its class (classes of one size group are told apart by their names alone).
TEST(Deletion, ChoosingEveryCopyOfContentsOfOneSizeLeavesOneOfEach) {
  TempTree tree;
  tree.Write("a/unique", "of a size of its own");
  const std::string contents[] = {"content 0", "content 1", "content 2", "content 3"};
  for (const char* folder : {"b", "c", "d"})
    for (size_t k = 0; k < std::size(contents); ++k)
      tree.Write(std::string(folder) + "/" + std::to_string(k), contents[k]);
  // Of the three pairs of a content, in the order they ask: the first chooses its first
  // file, the second its second, the third its first: every copy.
  const std::vector<std::string> listing = WalkListing(tree.Root());
  std::string keys;
  std::map<char, int> asked;
  for (size_t i = 0; i < listing.size(); ++i)
    for (size_t j = i + 1; j < listing.size(); ++j)
      if (listing[i].back() == listing[j].back() && listing[i] != "a/unique") keys += "121"[asked[listing[i].back()]++];
  const RunResult run = RunTwinspot({tree.Root(), "-A"}, {.input = keys + "Y"});
  EXPECT_EQ(run.status, 0);
  for (size_t k = 0; k < std::size(contents); ++k) {
    int survivors = 0;
    for (const char* folder : {"b", "c", "d"}) survivors += tree.Exists(std::string(folder) + "/" + std::to_string(k));
    EXPECT_EQ(survivors, 1) << contents[k] << "\n" << run.out;
  }
}

TEST(Deletion, TwoHardLinksChosenTogetherKeepOneName) {
  TempTree tree, lists;
  tree.Write("cango/a", "linked");
  tree.Mkdir("keep");
  link(tree.Path("cango/a").c_str(), tree.Path("keep/b").c_str());
  lists.Write("dirs", "cango");
  // The rule chooses cango/a; the key chooses whichever of the two is second.
  const RunResult run = RunTwinspot({tree.Root(), "-A", "-L" + lists.Path("dirs")}, {.input = "2Y"});
  const std::vector<std::string> lines = DeletionLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[1].find("   2: Failed to delete file: "), 0u) << lines[1];
  EXPECT_NE(tree.Exists("cango/a"), tree.Exists("keep/b"));
}

// Lets change() act while the confirmation waits, then types Y; returns the screen.
std::string ConfirmAfter(PtySession& session, const std::function<void()>& change) {
  EXPECT_TRUE(session.WaitFor(kPrompt));
  change();
  session.Type("Y");
  EXPECT_EQ(session.Wait(), 0);
  return session.Screen();
}

// Runs ask mode on a pair, lets change() act while the confirmation waits, then types Y.
std::string ChangeBeforeConfirming(const TempTree& tree, const std::function<void()>& change) {
  PtySession session({tree.Root(), "-A"}, tree.Root());
  EXPECT_TRUE(session.WaitFor("other to continue."));
  session.Type("2");
  return ConfirmAfter(session, change);
}

TEST(Deletion, FilesChangedOrReplacedBeforeTheKeyAreLeftAlone) {
  SKIP_WITHOUT(Terminal);
  struct Row {
    const char* name;
    bool changeChosen;  // else its twin
    bool replace;       // a new file of the same size, else new bytes in place
    bool timesPutBack = false;  // the modification time set back to the scanned one
  } rows[] = {
      {"chosen file rewritten", true, false},
      {"chosen file replaced", true, true},
      {"twin rewritten", false, false},
      {"twin replaced", false, true},
      {"chosen file rewritten, its time put back", true, false, true},
      {"twin rewritten, its time put back", false, false, true},
  };
  for (const Row& row : rows) {
    TempTree tree;
    tree.Write("one", "original");
    tree.Write("two", "original");
    const std::vector<std::string> listing = WalkListing(tree.Root());
    const std::string chosen = listing[1], twin = listing[0];
    const std::string target = row.changeChosen ? chosen : twin;
    const std::string screen = ChangeBeforeConfirming(tree, [&] {
      struct stat scanned;
      stat(tree.Path(target).c_str(), &scanned);
      if (row.replace) {
        tree.Write("new", "original");
        rename(tree.Path("new").c_str(), tree.Path(target).c_str());
      } else {
        tree.Write(target, "changed!");
      }
      if (row.timesPutBack) {
        const struct timespec times[2] = {scanned.st_atim, scanned.st_mtim};
        utimensat(AT_FDCWD, tree.Path(target).c_str(), times, 0);
      }
    });
    EXPECT_NE(screen.find("   1: Failed to delete file: " + chosen + "\r\n"), std::string::npos) << row.name;
    EXPECT_TRUE(tree.Exists(chosen)) << row.name;
    EXPECT_TRUE(tree.Exists(twin)) << row.name;
  }
}

TEST(Deletion, UntouchedFileIsDeletedAfterTheWait) {
  SKIP_WITHOUT(Terminal);
  TempTree tree;
  tree.Write("one", "original");
  tree.Write("two", "original");
  const std::vector<std::string> listing = WalkListing(tree.Root());
  const std::string screen = ChangeBeforeConfirming(tree, [] {});
  EXPECT_NE(screen.find("   1: " + listing[1] + "\r\n\r\nTwinspot finished.\r\n"), std::string::npos) << screen;
  EXPECT_FALSE(tree.Exists(listing[1]));
  EXPECT_TRUE(tree.Exists(listing[0]));
}

TEST(Deletion, FoldersMovedOutOfTheTreeOrSwappedBeforeTheKeyAreNotGoneThrough) {
  SKIP_WITHOUT(Terminal);
  // The dirs list chooses sub/x and sub/deep/y; their twins are in keep.
  const std::string x = "x's bytes", y = "y's own bytes";
  struct Row {
    const char* name;
    std::function<void(const TempTree& tree, const TempTree& outside)> change;
    bool xDeleted;  // sub/x; sub/deep/y never is
    std::vector<std::string> treeFiles, outsideFiles;  // still there afterwards
  } rows[] = {
      {"sub moved out",
       [](const TempTree& tree, const TempTree& outside) {
         ASSERT_EQ(rename(tree.Path("sub").c_str(), outside.Path("sub").c_str()), 0);
       },
       false,
       {"keep/x", "keep/y"},
       {"sub/x", "sub/deep/y"}},
      {"sub swapped for a folder outside holding the same names and bytes",
       [&](const TempTree& tree, const TempTree& outside) {
         outside.Write("sub/x", x);
         outside.Write("sub/deep/y", y);
         ASSERT_EQ(renameat2(AT_FDCWD, tree.Path("sub").c_str(), AT_FDCWD, outside.Path("sub").c_str(), RENAME_EXCHANGE), 0);
       },
       false,
       {"keep/x", "keep/y", "sub/x", "sub/deep/y"},
       {"sub/x", "sub/deep/y"}},
      {"sub/deep swapped for a folder outside holding the same name and bytes",
       [&](const TempTree& tree, const TempTree& outside) {
         outside.Write("sub/deep/y", y);
         ASSERT_EQ(renameat2(AT_FDCWD, tree.Path("sub/deep").c_str(), AT_FDCWD, outside.Path("sub/deep").c_str(),
                             RENAME_EXCHANGE),
                   0);
       },
       true,
       {"keep/x", "keep/y", "sub/deep/y"},
       {"sub/deep/y"}},
  };
  for (const Row& row : rows) {
    TempTree tree, outside, lists;
    tree.Write("sub/x", x);
    tree.Write("sub/deep/y", y);
    tree.Write("keep/x", x);
    tree.Write("keep/y", y);
    lists.Write("dirs", "sub\nsub/deep\n");
    PtySession session({tree.Root(), "-L" + lists.Path("dirs")}, tree.Root());
    const std::string screen = ConfirmAfter(session, [&] { row.change(tree, outside); });
    const std::string xLine = row.xDeleted ? ": sub/x\r\n" : ": Failed to delete file: sub/x\r\n";
    EXPECT_NE(screen.find(xLine), std::string::npos) << row.name << "\n" << screen;
    EXPECT_NE(screen.find(": Failed to delete file: sub/deep/y\r\n"), std::string::npos) << row.name;
    for (const std::string& file : row.treeFiles) EXPECT_TRUE(tree.Exists(file)) << row.name << ": " << file;
    for (const std::string& file : row.outsideFiles) EXPECT_TRUE(outside.Exists(file)) << row.name << ": outside " << file;
    if (row.xDeleted) {
      EXPECT_FALSE(tree.Exists("sub/x")) << row.name;
    }
  }
}

TEST(Deletion, PathsLongerThanTheSystemTakesInOneCall) {
  TempTree tree;
  // Made folder by folder, as no single call takes the whole path.
  int folder = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
  std::string relative;
  for (int level = 0; level < 450; ++level) {
    const std::string name = "level" + std::to_string(1000 + level);
    mkdirat(folder, name.c_str(), 0755);
    const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = child;
    relative += name + "/";
  }
  for (const char* name : {"first", "second"}) {
    const int file = openat(folder, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "deep copy", 9), 9);
    close(file);
  }
  ASSERT_GT(relative.size(), 4096u);
  std::vector<std::string> order;  // of the two files, as the platform enumerates them
  DIR* listing = fdopendir(dup(folder));
  while (const dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.') order.push_back(entry->d_name);
  closedir(listing);
  const RunResult run = RunTwinspot({tree.Root(), "-A"}, {.input = "2Y"});
  EXPECT_NE(run.out.find("   1: " + relative + order[1] + "\r\n\r\nTwinspot finished."), std::string::npos);
  struct stat st;
  EXPECT_EQ(fstatat(folder, order[0].c_str(), &st, 0), 0);
  EXPECT_NE(fstatat(folder, order[1].c_str(), &st, 0), 0);
  close(folder);
  EXPECT_EQ(run.status, 0);
  // rm walks folder by folder too.
  EXPECT_EQ(system(("rm -rf '" + tree.Path("level1000") + "'").c_str()), 0);
}

// Entries are taken only into a folder of the run's owner that nobody else may enter:
// on a file system that shows its folders as another's or open to others (mounted
// with another owner or a wider mode), the deletions fail and nothing is left behind.
TEST(Deletion, NoEntryIsTakenIntoAFolderThatOthersMayEnter) {
  SKIP_WITHOUT(Root);
  const std::string fileSystem = TWINSPOT_FAILING_FS;
  if (fileSystem.empty()) GTEST_SKIP() << "needs libfuse3 at build time (scripts/setup installs it)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
  const struct Row {
    const char* name;
    const char* options;  // of the mount
    bool deletes;
  } rows[] = {
      {"folders shown as the run's owner's, private", "umask=077", true},
      {"folders shown as another user's", "uid=4321,umask=077", false},
      {"folders shown open to others", "umask=022", false},
  };
  const std::string script =
      "mkdir -p \"$1/mnt\" && \"$2\" \"$1/back\" /none:0:1 \"$1/mnt\" -o \"$3\" || exit 99;"
      "cd \"$1\"; \"$4\" mnt \"-L$1/dirs\"; status=$?; umount mnt; exit $status";
  for (const Row& row : rows) {
    TempTree work;
    work.Write("dirs", "del\n");
    work.Write("back/keep/A", "same");
    work.Write("back/del/B", "same");
    const RunResult run = RunTwinspot(
        {}, {.input = "Y",
             .launcher = {"unshare", "-m", "sh", "-c", script, "sh", work.Root(), fileSystem, row.options,
                          TWINSPOT_BINARY}});
    if (run.status == 99) GTEST_SKIP() << "cannot mount a FUSE file system here: " << run.err;
    EXPECT_EQ(run.status, 0) << row.name << "\n" << run.out;
    EXPECT_EQ(DeletionLines(run.out),
              std::vector<std::string>{row.deletes ? "   1: del/B" : "   1: Failed to delete file: del/B"})
        << row.name << "\n" << run.out;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.Path("back/del"))) ++entries;
    EXPECT_EQ(entries, row.deletes ? 0u : 1u) << row.name << ": del holds more than B";
    EXPECT_TRUE(work.Exists("back/keep/A")) << row.name;
  }
}

}  // namespace
}  // namespace twinspot::testing
