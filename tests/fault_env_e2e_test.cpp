// The whole program in this process over a real temporary tree, with faults injected
// where the system is met (tests/fault_env.h): faults that took a FUSE file system or
// strace to make before.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "fault_env.h"
#include "run_binary.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

struct Outcome {
  int status;
  std::string console;
  std::string errors;
};

// keep/A and del/B are alike, and the dirs list lets the copies in del go: the run writes
// its output out before the question, then the question, asks once, deletes del/B and
// writes the rest.
void MakeTree(const TempTree& tree) {
  tree.Write("tree/keep/A", "same contents");
  tree.Write("tree/del/B", "same contents");
  tree.Write("dirs", "del\n");
}

std::vector<std::string> ParamsOver(const TempTree& tree) {
  return {tree.Path("tree"), tree.Path("report"), "-L" + tree.Path("dirs")};
}

Outcome RunOver(const TempTree& tree, FaultEnv& env, std::vector<std::string> params, const char* threads = "1") {
  setenv("TWINSPOT_THREADS", threads, 1);
  params.insert(params.begin(), "twinspot");
  std::vector<char*> argv;
  for (std::string& text : params) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int status = twinspot::RunTwinspot(env, int(params.size()), argv.data());
  return {status, tree.Read("console"), tree.Read("errors")};
}

TEST(FaultEnv, FaultsWhereTheRunMeetsTheSystem) {
  const struct Row {
    const char* name;
    FaultCall call;
    uint64_t nth;
    ErrorCode error;
    int status;
    bool copyDeleted;
    const char* shown;  // a part of the console's text
    const char* told;   // a part of standard error's text; "": it stays empty
  } rows[] = {
      {"the report cannot be created", FaultCall::CreateForWriting, 1, kDiskFull, 1, false, "Disk full.", ""},
      {"the dirs list cannot be read", FaultCall::ReadWholeFile, 1, kFileAccessDenied, 1, false,
       "dirsException EInOutError", ""},
      {"the first read of the comparison fails", FaultCall::ReadFileAt, 1, kRawErrorBase + 5, 1, false, "I/O error 5.",
       ""},
      {"the holding place runs out of descriptors", FaultCall::OpenHoldingPlace, 1, kTooManyOpenFiles, 1, false,
       "Too many open files.", ""},
      {"standard output fills up before the question", FaultCall::WriteOutput, 1, kDiskFull, 1, false, "",
       ".\nDisk full.\r\n"},
      {"the question cannot be written", FaultCall::WriteOutput, 2, kRawErrorBase + EPIPE, 1, false,
       "Selected 1 files to delete.", ".\nI/O error 32.\r\n"},
      {"standard output is a pipe closed after the deletions", FaultCall::WriteOutput, 3, kRawErrorBase + EPIPE, 1,
       true, "Delete files ('Y', 'N') ?", ".\nI/O error 32.\r\n"},
      {"the report's disk fills up", FaultCall::WriteFile, 1, kDiskFull, 1, false, ".\nDisk full.\r\n", ""},
      {"nothing fails", FaultCall::kCount, 0, 0, 0, true, "Twinspot finished.", ""},
  };
  for (const Row& row : rows) {
    TempTree tree;
    MakeTree(tree);
    FaultEnv env(tree.Path("console"), tree.Path("errors"));
    env.FailCall(row.call, row.nth, row.error);
    env.SetKeys("Y");
    const Outcome outcome = RunOver(tree, env, ParamsOver(tree));
    EXPECT_EQ(outcome.status, row.status) << row.name << "\n" << outcome.console;
    EXPECT_EQ(!tree.Exists("tree/del/B"), row.copyDeleted) << row.name << "\n" << outcome.console;
    EXPECT_TRUE(tree.Exists("tree/keep/A")) << row.name;
    EXPECT_NE(outcome.console.find(row.shown), std::string::npos) << row.name << "\n" << outcome.console;
    if (*row.told == '\0') EXPECT_EQ(outcome.errors, "") << row.name;
    else EXPECT_NE(outcome.errors.find(row.told), std::string::npos) << row.name << "\n" << outcome.errors;
  }
}

// Standard output failing at any of its writes: the report gets not one byte more, as no
// statement ran after the failing one. With threads the pieces of the pass are formatted
// ahead, and a report's write waits for standard output's blocks made before it: those
// writes of standard output come from within the report's. (Blocks formatted ahead go out
// several a write where they are ready together: the writes of a run vary in number.)
TEST(FaultEnv, OnceStandardOutputHasFailedTheReportGetsNoByteMore) {
  TempTree tree;
  // Names of 200 bytes make long lines, a few hundred kilobytes of report; the copies of
  // one content among files of another each make pieces between the pairs.
  const std::string name(200, 'n');
  for (int k = 0; k < 90; ++k)
    tree.Write("tree/" + name + std::to_string(k), k % 5 == 0 ? Blob(40, uint32_t(k)) : std::string(40, 's'));
  const std::vector<std::string> params = {tree.Path("tree"), tree.Path("report")};
  const std::string report = tree.Path("report.Twinspot");
  auto reportSize = [&] {
    struct stat status;
    return stat(report.c_str(), &status) == 0 ? uint64_t(status.st_size) : uint64_t(0);
  };
  uint64_t writes = 0;
  {
    FaultEnv env(tree.Path("console"), tree.Path("errors"));
    env.BeforeCall = [&](FaultCall call, uint64_t nth) {
      if (call == FaultCall::WriteOutput) writes = nth;
    };
    ASSERT_EQ(RunOver(tree, env, params, "8").status, 0);
    ASSERT_GT(reportSize(), uint64_t(3) << 18) << "the report fits in too few blocks";
  }
  for (uint64_t failing = 1; failing <= writes; ++failing) {
    FaultEnv env(tree.Path("console"), tree.Path("errors"));
    env.FailCall(FaultCall::WriteOutput, failing, kDiskFull);
    uint64_t atFailure = 0;
    bool reached = false;
    env.BeforeCall = [&](FaultCall call, uint64_t nth) {
      if (call != FaultCall::WriteOutput || nth != failing) return;
      reached = true;
      atFailure = reportSize();
    };
    const Outcome outcome = RunOver(tree, env, params, "8");
    // The blocks formatted by then go out in one write: a run may make fewer writes.
    if (!reached) {
      EXPECT_EQ(outcome.status, 0) << "write " << failing;
      continue;
    }
    EXPECT_EQ(outcome.status, 1) << "write " << failing;
    EXPECT_EQ(reportSize(), atFailure) << "write " << failing << " of " << writes;
  }
}

// A walk whose progress cannot be written stops there: no folder is listed after it.
TEST(FaultEnv, AWalkStopsAtItsFirstFailedWrite) {
  TempTree tree;
  // The first write of standard output comes once its progress lines fill a block.
  for (int folder = 0; folder < 200; ++folder)
    for (int file = 0; file < 20; ++file) tree.Write("tree/d" + std::to_string(folder) + "/f" + std::to_string(file), "");
  FaultEnv env(tree.Path("console"), tree.Path("errors"));
  env.FailCall(FaultCall::WriteOutput, 1, kRawErrorBase + EPIPE);
  bool failed = false;
  int listedBefore = 0, listedAfter = 0;
  env.BeforeCall = [&](FaultCall call, uint64_t) {
    if (call == FaultCall::WriteOutput) failed = true;
    if (call == FaultCall::ListFolder) ++(failed ? listedAfter : listedBefore);
    if (failed && call == FaultCall::OpenChildFolder) ++listedAfter;
  };
  const Outcome outcome = RunOver(tree, env, {tree.Path("tree")});
  ASSERT_LT(listedBefore, 1 + 200) << "the first write came after the walk";
  EXPECT_EQ(listedAfter, 0);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.errors.find(".\nI/O error 32.\r\n"), std::string::npos) << outcome.errors;
}

// A question that cannot be written is not answered: no key is read after it, nothing
// is deleted.
TEST(FaultEnv, AQuestionThatCannotBeWrittenReadsNoKey) {
  const struct Row {
    const char* name;
    const char* switches;
    uint64_t nth;  // the write of standard output that shows the question
  } rows[] = {
      {"the question of a pair", "-A", 1},
      {"the question before the deletions", "", 2},
  };
  for (const Row& row : rows) {
    TempTree tree;
    MakeTree(tree);
    FaultEnv env(tree.Path("console"), tree.Path("errors"));
    env.FailCall(FaultCall::WriteOutput, row.nth, kRawErrorBase + EPIPE);
    env.SetKeys("2Y");
    std::vector<std::string> params = ParamsOver(tree);
    if (*row.switches != '\0') params.push_back(row.switches);
    const Outcome outcome = RunOver(tree, env, params);
    EXPECT_EQ(outcome.status, 1) << row.name;
    EXPECT_EQ(env.KeysRead(), 0u) << row.name;
    EXPECT_TRUE(tree.Exists("tree/del/B")) << row.name;
    EXPECT_NE(outcome.errors.find(".\nI/O error 32.\r\n"), std::string::npos) << row.name << "\n" << outcome.errors;
  }
}

// A write that fails among the deletions ends them there: no file is taken after it.
TEST(FaultEnv, AFailedWriteAmongTheDeletionsEndsThem) {
  TempTree tree;
  // Lines of names of 200 bytes: the deletions' lines fill a block, written among them.
  const std::string name(200, 'n');
  for (int k = 0; k < 1500; ++k) {
    // One pair of each size: no pair is compared with more than its twin.
    const std::string contents(size_t(k) + 1, 'c');
    tree.Write("tree/keep/" + name + std::to_string(k), contents);
    tree.Write("tree/del/" + name + std::to_string(k), contents);
  }
  tree.Write("dirs", "del\n");
  uint64_t writes = 0;
  {
    FaultEnv env(tree.Path("console"), tree.Path("errors"));
    env.BeforeCall = [&](FaultCall call, uint64_t nth) {
      if (call == FaultCall::WriteOutput) writes = nth;
    };
    env.SetKeys("N");
    ASSERT_EQ(RunOver(tree, env, ParamsOver(tree)).status, 0);
  }
  // Answered N, the run writes the lines of the pass, the question and the end; answered
  // Y, the deletions' lines come after the question, at the next write.
  FaultEnv env(tree.Path("console"), tree.Path("errors"));
  env.FailCall(FaultCall::WriteOutput, writes, kRawErrorBase + EPIPE);
  bool failed = false;
  int takenBefore = 0, takenAfter = 0;
  env.BeforeCall = [&](FaultCall call, uint64_t nth) {
    if (call == FaultCall::WriteOutput && nth == writes) failed = true;
    if (call == FaultCall::TakeEntry) ++(failed ? takenAfter : takenBefore);
  };
  env.SetKeys("Y");
  const Outcome outcome = RunOver(tree, env, ParamsOver(tree));
  EXPECT_EQ(outcome.status, 1);
  ASSERT_GT(takenBefore, 0);
  ASSERT_LT(takenBefore, 1500) << "the failed write came after the deletions";
  EXPECT_EQ(takenAfter, 0);
}

// The failure line names where the program was loaded, which differs between the built
// program and this test.
std::string WithUnplacedAddress(std::string text) {
  const std::string at = " in module twinspot at ";
  const size_t found = text.find(at);
  constexpr size_t kDigits = 8;
  if (found != std::string::npos && text.size() >= found + at.size() + kDigits)
    text.replace(found + at.size(), kDigits, kDigits, 'X');
  return text;
}

// A failed write to standard output ends the run with the very text and status of the
// built program whose output is the real thing.
TEST(FaultEnv, AFailedOutputEndsTheRunAsTheRealFailureDoes) {
  const struct Row {
    const char* name;
    RunOptions real;
    ErrorCode error;
  } rows[] = {
      {"a full device", {.stdoutPath = "/dev/full"}, kDiskFull},
      {"a pipe nobody reads", {.closedPipe = true}, kRawErrorBase + EPIPE},
  };
  for (const Row& row : rows) {
    TempTree realTree;
    MakeTree(realTree);
    RunOptions options = row.real;
    options.input = "Y";
    const RunResult real = RunTwinspot(ParamsOver(realTree), options);

    TempTree tree;
    MakeTree(tree);
    FaultEnv env(tree.Path("console"), tree.Path("errors"));
    env.FailCall(FaultCall::WriteOutput, 1, row.error);
    env.SetKeys("Y");
    const Outcome outcome = RunOver(tree, env, ParamsOver(tree));
    EXPECT_EQ(outcome.status, real.status) << row.name;
    EXPECT_EQ(WithUnplacedAddress(outcome.errors), WithUnplacedAddress(real.err)) << row.name;
    EXPECT_NE(real.err, "") << row.name;
    EXPECT_EQ(outcome.console, "") << row.name;
    EXPECT_EQ(tree.Exists("tree/del/B"), realTree.Exists("tree/del/B")) << row.name;
  }
}

}  // namespace
}  // namespace twinspot::testing
