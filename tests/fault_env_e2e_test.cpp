// The whole program in this process over a real temporary tree, with faults injected
// where the system is met (tests/fault_env.h): faults that took a FUSE file system or
// strace to make before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "fault_env.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

struct Outcome {
  int status;
  std::string console;
};

// keep/A and del/B are alike, and the dirs list lets the copies in del go.
Outcome RunOver(const TempTree& tree, FaultEnv& env, std::vector<std::string> params) {
  setenv("TWINSPOT_THREADS", "1", 1);
  params.insert(params.begin(), "twinspot");
  std::vector<char*> argv;
  for (std::string& text : params) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int status = RunTwinspot(env, int(params.size()), argv.data());
  return {status, tree.Read("console")};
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
  } rows[] = {
      {"the report cannot be created", FaultCall::CreateForWriting, 1, kDiskFull, 1, false, "Disk full."},
      {"the dirs list cannot be read", FaultCall::ReadWholeFile, 1, kFileAccessDenied, 1, false, "dirsException EInOutError"},
      {"the first read of the comparison fails", FaultCall::ReadFileAt, 1, kRawErrorBase + 5, 1, false, "I/O error 5."},
      {"the holding place runs out of descriptors", FaultCall::OpenHoldingPlace, 1, kTooManyOpenFiles, 1, false,
       "Too many open files."},
      {"nothing fails", FaultCall::kCount, 0, 0, 0, true, "Twinspot finished."},
  };
  for (const Row& row : rows) {
    TempTree tree;
    tree.Write("tree/keep/A", "same contents");
    tree.Write("tree/del/B", "same contents");
    tree.Write("dirs", "del\n");
    FaultEnv env(tree.Path("console"));
    env.FailCall(row.call, row.nth, row.error);
    env.SetKeys("Y");
    const Outcome outcome = RunOver(tree, env, {tree.Path("tree"), tree.Path("report"), "-L" + tree.Path("dirs")});
    EXPECT_EQ(outcome.status, row.status) << row.name << "\n" << outcome.console;
    EXPECT_EQ(!tree.Exists("tree/del/B"), row.copyDeleted) << row.name << "\n" << outcome.console;
    EXPECT_TRUE(tree.Exists("tree/keep/A")) << row.name;
    EXPECT_NE(outcome.console.find(row.shown), std::string::npos) << row.name << "\n" << outcome.console;
  }
}

}  // namespace
}  // namespace twinspot::testing
