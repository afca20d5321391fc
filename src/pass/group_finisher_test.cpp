#include "pass/group_finisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "fake_env.h"
#include "meeting.h"
#include "temp_tree.h"
#include "walked_list.h"

namespace twinspot {
namespace {

using testing::FakeCall;
using testing::FakeEnv;
using testing::Meeting;

// Pairs of files, each pair a size of its own, listed from the fake platform and worked out
// by the finisher of a pool of four threads over a disk that takes one reader at a time.
class FinisherOverADiskThatRotates : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 200; ++k) {
      const std::string data = testing::Blob(1000 + size_t(k), uint32_t(k));
      env_.AddFile("d" + std::to_string(k % 7) + "/a" + std::to_string(k), data);
      env_.AddFile("d" + std::to_string(k % 5) + "/b" + std::to_string(k), data);
    }
    EXPECT_EQ(testing::WalkAlone(list_, "/"), 0);
  }

  // Every group worked out and taken in order; true when each pair was found alike.
  bool FinishAll() {
    const SizeGroups sizes(list_.Items());
    std::vector<GroupFinisher::Group> groups;
    for (uint32_t start = 0; start < sizes.order.size(); start = sizes.runEnd[start])
      groups.push_back(GroupFinisher::Group{start, sizes.runEnd[start]});
    const DescriptorBudget budget = testing::BudgetOf(list_);
    VerifiedFolders folders(list_, "/", budget.KeptFolders());
    WorkerPool pool(platform::SystemEnv(), 4);
    DiskTurns turns(1);
    GroupFinisher finisher(folders, list_.Items(), sizes, std::move(groups), ComparisonMeans{pool, budget, turns});
    bool alike = true;
    for (size_t k = 0; k < 200; ++k) {
      GroupOutcome outcome;
      finisher.Take(k, outcome, [] {});
      alike &= outcome.classOf.size() == 2 && outcome.classOf[0] != ContentClassifier::kUnique &&
               outcome.classOf[0] == outcome.classOf[1];
    }
    return alike;
  }

  FakeEnv env_;
  TFilesList list_{env_};
};

// What the page cache holds is read by several threads at once: no turn is waited for.
TEST_F(FinisherOverADiskThatRotates, ReadsOfWhatTheCacheHoldsRunAtOnce) {
  Meeting cached(std::chrono::seconds(10));
  env_.BeforeCall = [&](FakeCall call) {
    if (call == FakeCall::ReadCached) cached.In();
  };
  EXPECT_TRUE(FinishAll());
  EXPECT_TRUE(cached.Met()) << "no two reads of the cache ran at once";
}

// What has to come from the disk is read by one thread at a time.
TEST_F(FinisherOverADiskThatRotates, ReadsThatWaitForTheDiskTakeTurns) {
  env_.SetCached(false);
  Meeting fromDisk(std::chrono::milliseconds(200));
  env_.BeforeCall = [&](FakeCall call) {
    if (call == FakeCall::ReadFile) fromDisk.In();
  };
  EXPECT_TRUE(FinishAll());
  EXPECT_FALSE(fromDisk.Met()) << "two reads from the disk ran at once";
}

// A worker that runs out of memory: the pass, waiting for its group, throws it on.
TEST_F(FinisherOverADiskThatRotates, MemoryRunningOutOnAWorkerIsThrownByThePass) {
  std::atomic<bool> thrown{false};
  env_.BeforeCall = [&](FakeCall call) {
    if (call == FakeCall::OpenEntry && !thrown.exchange(true)) throw std::bad_alloc();
  };
  EXPECT_THROW(FinishAll(), std::bad_alloc);
  EXPECT_TRUE(thrown.load());
}

// Where the folders do not all fit in the budget, the workers share the one set that holds
// as many as leave room for what each opens on its way down: every pair is found alike,
// and the comparison holds no more than its share of descriptors.
TEST(GroupFinisher, FoldersThatDoNotAllFitAreSharedByTheWorkers) {
  FakeEnv env;
  for (int k = 0; k < 200; ++k) {
    const std::string data = testing::Blob(1000 + size_t(k), uint32_t(k));
    env.AddFile("d" + std::to_string(k % 40) + "/a" + std::to_string(k), data);
    env.AddFile("e" + std::to_string(k % 30) + "/sub/b" + std::to_string(k), data);
  }
  TFilesList list(env);
  const DescriptorBudget budget(64);
  EXPECT_EQ(TreeWalk(WalkSettings{budget, nullptr, {}}).Fill(list, "/"), 0);
  ASSERT_GT(list.Folders().size(), budget.KeptFolders());
  WorkerPool pool(env, 4);
  ASSERT_GT(budget.Workers(pool.Threads()), 1u);
  const SizeGroups sizes(list.Items());
  std::vector<GroupFinisher::Group> groups;
  for (uint32_t start = 0; start < sizes.order.size(); start = sizes.runEnd[start])
    groups.push_back(GroupFinisher::Group{start, sizes.runEnd[start]});
  VerifiedFolders folders(list, "/", budget.KeptFolders());
  env.LimitOpenHandles(budget.KeptFolders() + 1 + budget.ComparisonFiles());
  DiskTurns turns(4);
  GroupFinisher finisher(folders, list.Items(), sizes, std::move(groups), ComparisonMeans{pool, budget, turns});
  for (size_t k = 0; k < 200; ++k) {
    GroupOutcome outcome;
    finisher.Take(k, outcome, [] {});
    EXPECT_TRUE(outcome.classOf.size() == 2 && outcome.classOf[0] != ContentClassifier::kUnique &&
                outcome.classOf[0] == outcome.classOf[1])
        << "group " << k;
  }
}


// The groups worked out ahead of the pass hold no more files than they may: with the pass
// at its first group, the workers open the files of the next few groups, and then wait.
TEST(GroupFinisher, TheGroupsAheadOfThePassHoldNoMoreFilesThanTheyMay) {
  constexpr size_t kGroups = 100, kMembers = 4, kFilesAhead = 16;
  FakeEnv env;
  for (size_t k = 0; k < kGroups; ++k)
    for (size_t m = 0; m < kMembers; ++m)
      env.AddFile("d" + std::to_string(m) + "/f" + std::to_string(k), testing::Blob(1000 + k, uint32_t(k * kMembers + m)));
  TFilesList list(env);
  ASSERT_EQ(testing::WalkAlone(list, "/"), 0);
  const SizeGroups sizes(list.Items());
  std::vector<GroupFinisher::Group> groups;
  for (uint32_t start = 0; start < sizes.order.size(); start = sizes.runEnd[start])
    groups.push_back(GroupFinisher::Group{start, sizes.runEnd[start]});
  ASSERT_EQ(groups.size(), kGroups);
  std::atomic<size_t> opened{0};
  env.BeforeCall = [&](FakeCall call) {
    if (call == FakeCall::OpenEntry) ++opened;
  };
  const DescriptorBudget budget = testing::BudgetOf(list);
  VerifiedFolders folders(list, "/", budget.KeptFolders());
  WorkerPool pool(platform::SystemEnv(), 4);
  DiskTurns turns(4);
  GroupFinisher finisher(folders, list.Items(), sizes, std::move(groups), ComparisonMeans{pool, budget, turns},
                         kFilesAhead);
  GroupOutcome outcome;
  finisher.Take(0, outcome, [] {});
  // The first group's files, those ahead, and the group that may pass them.
  constexpr size_t kMost = kMembers + kFilesAhead + kMembers;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (opened.load() <= kMost && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(opened.load(), kMost) << "the workers went on past the files ahead";
  for (size_t k = 1; k < kGroups; ++k) {
    finisher.Take(k, outcome, [] {});
    EXPECT_EQ(outcome.classOf.size(), kMembers) << "group " << k;
  }
  EXPECT_EQ(opened.load(), kGroups * kMembers);
}

}  // namespace
}  // namespace twinspot
