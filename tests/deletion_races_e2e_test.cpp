// Other programs at work in the tree while the deletions run: whatever they do, no
// deletion takes a file that was not compared, none reaches outside the tree, and no key
// typed before the confirmation could be read confirms it.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "pty_session.h"
#include "race_trees.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

const std::string kPrompt = "Delete files ('Y', 'N') ?";
const std::string kFailed = "Failed to delete file: ";

std::vector<std::string> WithThreads(const char* threads) {
  return {"env", std::string("TWINSPOT_THREADS=") + threads, TWINSPOT_BINARY};
}

TEST(DeletionRaces, NamesExchangedDuringTheDeletionsLoseNoContent) {
  SKIP_WITHOUT(Terminal);
  for (const char* threads : {"1", "8"}) {
    for (int run = 0; run < 50; ++run) {
      const std::string how = std::string(threads) + " threads, run " + std::to_string(run);
      // Only d_i may go, and u_i is in its place whenever the two names are exchanged.
      const ExchangeTree exchanged;
      PtySession session({exchanged.tree.Root(), "-L" + exchanged.Dirs()}, exchanged.tree.Root(), WithThreads(threads));
      ASSERT_TRUE(session.WaitFor(kPrompt)) << how;
      {
        const NameExchanger exchanger(exchanged);
        session.Type("Y");
        EXPECT_EQ(session.Wait(), 0) << how;
      }
      const std::map<std::string, int> contents = Contents(exchanged.tree.Root());
      for (int i = 0; i < ExchangeTree::kFiles; ++i) {
        EXPECT_EQ(contents.count(ExchangeTree::UniqueBytes(i)), 1u) << how << ": u" << i << "'s bytes are gone";
        EXPECT_GE(contents.count(ExchangeTree::KeptBytes(i)), 1u) << how << ": k" << i << "'s bytes are gone";
      }
      EXPECT_EQ(LeftBehind(exchanged.tree.Path("del")), std::vector<std::string>{}) << how;
    }
  }
}

TEST(DeletionRaces, AFolderMovedOutDuringTheDeletionsLosesNothingThere) {
  SKIP_WITHOUT(Terminal);
  MovedOutTree moved;
  PtySession session({moved.tree.Root(), "-L" + moved.Dirs()}, moved.tree.Root());
  EXPECT_EQ(moved.MoveOutDuringTheRun(session, kPrompt), 0);

  const std::vector<std::string> lines = ActionLines(session.Screen(), kPrompt);
  ASSERT_EQ(lines.size(), size_t(MovedOutTree::kPairs));
  size_t failures = 0;
  for (const std::string& line : lines) {
    const bool failed = line.compare(0, kFailed.size(), kFailed) == 0;
    // Once the folder is out of the tree, nothing more is deleted in it.
    if (failures > 0) {
      EXPECT_TRUE(failed) << line.substr(0, 40);
    }
    failures += failed;
    const std::string path = failed ? line.substr(kFailed.size()) : line;
    EXPECT_EQ(moved.outside.Exists(path), failed) << path.substr(0, 40);
  }
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(LeftBehind(moved.outside.Path("sub")), std::vector<std::string>{});
  for (int i = 0; i < MovedOutTree::kPairs; i += 97)
    EXPECT_EQ(moved.tree.Read("keep/" + MovedOutTree::Name(i)), MovedOutTree::Bytes(i));
}

TEST(DeletionRaces, KeysTypedBeforeASlowTerminalShowsThePromptConfirmNothing) {
  SKIP_WITHOUT(Terminal);
  // Far more text before the prompt than the terminal holds unread: while the test reads
  // nothing, the run cannot have shown the prompt.
  constexpr int kPairs = 1000;
  const std::string stem(240, 'p');
  TempTree tree, lists;
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = stem + std::to_string(i), bytes(size_t(i + 1), 'x');
    tree.Write("keep/" + name, bytes);
    tree.Write("sub/" + name, bytes);
  }
  lists.Write("dirs", "sub");
  PtySession session({tree.Root(), "-L" + lists.Path("dirs")}, tree.Root());
  ASSERT_TRUE(session.WaitFor("   1: sub/"));
  session.Type("yyyy");
  ASSERT_TRUE(session.WaitFor(kPrompt));
  EXPECT_TRUE(session.Running());
  session.Type("n");
  EXPECT_EQ(session.Wait(), 0);
  int gone = 0;
  for (int i = 0; i < kPairs; ++i) gone += !tree.Exists("sub/" + stem + std::to_string(i));
  EXPECT_EQ(gone, 0);
}

// A signal that ends the run during the deletions leaves nothing of the run's own behind
// and no file half-deleted, whether the keys come from the terminal or from a file.
TEST(DeletionRaces, ASignalDuringTheDeletionsLeavesNothingBehind) {
  SKIP_WITHOUT(Terminal);
  struct Row {
    const char* name;
    bool keysFromAFile;
    int signal;
  } rows[] = {{"keys from the terminal, SIGTERM", false, SIGTERM},
              {"keys from a file, SIGINT", true, SIGINT},
              {"keys from a file, SIGHUP", true, SIGHUP}};
  for (const Row& row : rows) {
    MovedOutTree moved;
    const TempTree& tree = moved.tree;
    moved.lists.Write("keys", "Y");
    const std::vector<std::string> launcher =
        row.keysFromAFile ? std::vector<std::string>{"sh", "-c", "exec \"$0\" \"$@\" <" + moved.lists.Path("keys"),
                                                     TWINSPOT_BINARY}
                          : std::vector<std::string>{};
    PtySession session({tree.Root(), "-L" + moved.Dirs()}, tree.Root(), launcher);
    ASSERT_TRUE(session.WaitFor(kPrompt)) << row.name;
    if (!row.keysFromAFile) session.Type("Y");
    // The run then waits on the terminal, which the test does not read, between two deletions.
    ASSERT_TRUE(session.WaitFor("   1: ")) << row.name;
    session.Signal(row.signal);
    EXPECT_EQ(session.Wait(), 128 + row.signal) << row.name;
    EXPECT_EQ(LeftBehind(tree.Path("sub")), std::vector<std::string>{}) << row.name;
    const std::map<std::string, int> contents = Contents(tree.Root());
    EXPECT_EQ(contents.size(), size_t(MovedOutTree::kPairs)) << row.name;
    int deleted = 0;
    for (int i = 0; i < MovedOutTree::kPairs; ++i) deleted += !tree.Exists("sub/" + MovedOutTree::Name(i));
    EXPECT_GT(deleted, 0) << row.name;
    EXPECT_LT(deleted, MovedOutTree::kPairs) << row.name;
  }
}

// The signals that end the run from outside go to the thread that holds them while an
// entry is taken: no other thread of the run ever takes one.
TEST(DeletionRaces, OnlyTheMainThreadTakesASignalThatEndsTheRun) {
  SKIP_WITHOUT(Terminal);
  TempTree tree;
  tree.Write("a", "same");
  tree.Write("b", "same");
  PtySession session({tree.Root(), "-A"}, tree.Root(), WithThreads("8"));
  ASSERT_TRUE(session.WaitFor("other to continue."));
  const std::string tasks = "/proc/" + std::to_string(session.Pid()) + "/task";
  int workers = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line) && line.rfind("SigBlk:", 0) != 0) {
    }
    const uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
    const bool isMain = task.path().filename() == std::to_string(session.Pid());
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT})
      EXPECT_EQ((blocked >> (sig - 1)) & 1, isMain ? 0u : 1u) << task.path() << " signal " << sig;
    workers += !isMain;
  }
  EXPECT_GT(workers, 0);
  session.Type("xn");
  EXPECT_EQ(session.Wait(), 0);
}

// At every descriptor limit the run either ends as usual, with the deletions done, or by
// the failure convention: never a failure line for each file because the run itself has
// no descriptor left. The deletions take no more than the comparison did.
TEST(DeletionRaces, TooFewDescriptorsNeverFailEachFile) {
  // A sanitizer's runtime needs descriptors of its own at the smallest limits.
  const int lowest = TWINSPOT_SANITIZED ? 10 : 6;
  for (int limit = lowest; limit <= 16; ++limit) {
    TempTree tree, work;
    for (int i = 0; i < 40; ++i) {
      const std::string bytes(size_t(i + 1), 'q');
      tree.Write("keep/a/b/f" + std::to_string(i), bytes);
      tree.Write("sub/c/d/f" + std::to_string(i), bytes);
    }
    work.Write("dirs", "sub/c/d");
    const RunResult run = RunTwinspot(
        {tree.Root(), "rep", "-Ldirs"},
        {.input = "Y", .workingFolder = work.Root(),
         .launcher = {"prlimit", "--nofile=" + std::to_string(limit), TWINSPOT_BINARY}});
    const std::string how =
        "limit " + std::to_string(limit) + "\n" + run.out.substr(run.out.size() > 600 ? run.out.size() - 600 : 0) +
        "\nstandard error:\n" + run.err;
    const bool failedText = run.out.find("Too many open files.\r\n") != std::string::npos;
    EXPECT_EQ(run.out.find(kFailed), std::string::npos) << how;
    EXPECT_EQ(run.status, failedText ? 1 : 0) << how;
    if (failedText) {
      EXPECT_TRUE(tree.Exists("sub/c/d/f0")) << how;
    } else {
      EXPECT_NE(run.out.find("Twinspot finished."), std::string::npos) << how;
      EXPECT_FALSE(tree.Exists("sub/c/d/f0")) << how;
    }
  }
}

}  // namespace
}  // namespace twinspot::testing
