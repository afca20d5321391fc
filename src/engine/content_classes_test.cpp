#include "engine/content_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <optional>

#include <filesystem>

#include "fake_env.h"
#include "listed_tree.h"
#include "meeting.h"
#include "scan/verified_folders.h"
#include "support/disk_turns.h"
#include "support/worker_pool.h"
#include "walked_list.h"

namespace twinspot {
namespace {

using testing::Blob;
constexpr size_t kBlock = ContentClassifier::kBlockSize;

// Ids are arbitrary: each member is labelled by the first member of its class, or -1.
std::vector<int> Partition(const std::vector<int32_t>& classOf) {
  std::vector<int> labels(classOf.size(), -1);
  for (size_t k = 0; k < classOf.size(); ++k) {
    if (classOf[k] == ContentClassifier::kUnique) continue;
    labels[k] = int(std::find(classOf.begin(), classOf.end(), classOf[k]) - classOf.begin());
  }
  return labels;
}

// What the classes must be: files with equal contents of the listed size, each alone
// when no other has its contents.
std::vector<int> ExpectedPartition(const std::vector<std::string>& contents, size_t size) {
  std::map<std::string, int> first;
  std::vector<int> labels(contents.size(), -1);
  for (size_t k = 0; k < contents.size(); ++k) {
    if (contents[k].size() != size) continue;
    auto [at, added] = first.emplace(contents[k], int(k));
    if (!added) labels[k] = labels[size_t(at->second)] = at->second;
  }
  return labels;
}

std::string Flipped(std::string data, size_t at) {
  data[at] ^= 0x5A;
  return data;
}

// Members alike up to their last byte, which takes one of kinds values.
std::vector<std::string> SharedPrefix(size_t size, int members, int kinds) {
  const std::string base = Blob(size, 7);
  std::vector<std::string> contents;
  for (int k = 0; k < members; ++k) {
    std::string data = base;
    data.back() = char(k % kinds);
    contents.push_back(data);
  }
  return contents;
}

struct Shape {
  const char* name;
  size_t size;
  std::vector<std::string> contents;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes = {
      {"common prefix longer than two blocks, last byte differs", 2 * kBlock + 5, SharedPrefix(2 * kBlock + 5, 40, 13)},
      {"all alike", 3 * kBlock, SharedPrefix(3 * kBlock, 30, 1)},
      {"all different", kBlock + 1, {}},
      {"one byte either side of a block edge", kBlock + 1, {}},
      {"one byte short of a block", kBlock - 1, SharedPrefix(kBlock - 1, 9, 4)},
      {"the first of all alike grew after the listing", 2 * kBlock, SharedPrefix(2 * kBlock, 25, 1)},
      {"one shrank after the listing", kBlock + 9, SharedPrefix(kBlock + 9, 12, 1)},
      {"two of all alike grew alike after the listing, within a block", kBlock - 3, SharedPrefix(kBlock - 3, 7, 1)},
      {"two of all alike grew alike after the listing, past a block", kBlock + 3, SharedPrefix(kBlock + 3, 5, 1)},
      {"enough members for helpers, prefix beyond a block", 2 * kBlock + 5, SharedPrefix(2 * kBlock + 5, 70, 20)},
  };
  for (uint32_t k = 0; k < 30; ++k) shapes[2].contents.push_back(Blob(kBlock + 1, 100 + k));
  const std::string edge = Blob(kBlock + 1, 3);
  shapes[3].contents = {edge, Flipped(edge, kBlock - 1), edge, Flipped(edge, kBlock), Flipped(edge, kBlock - 1),
                        Flipped(edge, kBlock)};
  shapes[5].contents[0].push_back('+');
  shapes[6].contents[4].pop_back();
  for (Shape& grew : {std::ref(shapes[7]), std::ref(shapes[8])})
    for (size_t k : {1, 3}) grew.contents[k].push_back('+');
  return shapes;
}

class ContentClassifierTest : public ::testing::Test {
 protected:
  // The members, listed: one file each, in order.
  std::vector<const TFilesListItem*> WriteAll(const std::vector<std::string>& contents) {
    for (size_t k = 0; k < contents.size(); ++k) tree_.Tree().Write("m" + std::to_string(k), contents[k]);
    tree_.Scan();
    std::vector<const TFilesListItem*> files;
    for (size_t k = 0; k < contents.size(); ++k) files.push_back(&tree_.Item("m" + std::to_string(k)));
    return files;
  }
  // Read with room for two files and two blocks, for all files and two blocks, and for
  // all of both: each way gives the members these codes and these classes.
  void ExpectEveryWayOfReading(const std::vector<const TFilesListItem*>& paths, uint64_t size,
                               const std::vector<ErrorCode>& codes, const std::vector<int>& classes) {
    for (auto [openFiles, blocksHeld] : {std::pair<size_t, size_t>{2, 2}, {1000, 2}, {1000, 1000}}) {
      ContentClassifier classifier(openFiles, blocksHeld);
      GroupOutcome outcome;
      classifier.Classify(tree_.Folders(), paths, size, outcome);
      EXPECT_EQ(Codes(outcome.errors), codes) << openFiles << "/" << blocksHeld;
      EXPECT_EQ(Partition(outcome.classOf), classes) << openFiles << "/" << blocksHeld;
    }
  }
  testing::ListedTree tree_;
};

// Reading in step, hashing in step, the prefix split (with buckets above the budget, by
// the caller alone or with helpers) and the leader's confirmation must all find the same
// classes.
TEST_F(ContentClassifierTest, ClassesAreTheSameWhateverTheBudgets) {
  struct Budgets {
    size_t openFiles, blocksHeld;
    unsigned helpers;
  };
  const Budgets budgets[] = {{2, 2, 0}, {3, 3, 0}, {7, 3, 0}, {1000, 3, 0}, {1000, 1000, 0}, {2, 2, 3}, {7, 3, 1}};
  for (const Shape& shape : Shapes()) {
    const std::vector<const TFilesListItem*> paths = WriteAll(shape.contents);
    ASSERT_TRUE(tree_.Folders().HoldAll());  // so that helpers may share them
    for (const Budgets& budget : budgets) {
      WorkerPool pool(platform::SystemEnv(), budget.helpers);
      ContentClassifier classifier(budget.openFiles, budget.blocksHeld, &pool);
      GroupOutcome outcome;
      const std::vector<int32_t>& classOf = outcome.classOf;
      const std::vector<Status>& errors = outcome.errors;
      classifier.Classify(tree_.Folders(), paths, shape.size, outcome);
      const std::string row = std::string(shape.name) + ", budgets " + std::to_string(budget.openFiles) + "/" +
                              std::to_string(budget.blocksHeld) + ", helpers " + std::to_string(budget.helpers);
      EXPECT_EQ(Partition(classOf), ExpectedPartition(shape.contents, shape.size)) << row;
      EXPECT_EQ(Codes(errors), std::vector<ErrorCode>(paths.size(), 0)) << row;
    }
  }
}

TEST_F(ContentClassifierTest, MemberMissingWhileHelpersHashGetsItsErrorAndNoClass) {
  const std::string data = Blob(kBlock + 3, 5);
  std::vector<std::string> contents(80, data);
  contents[41] = Blob(kBlock + 3, 6);
  std::vector<const TFilesListItem*> paths = WriteAll(contents);
  std::filesystem::remove(tree_.Tree().Path("m17"));
  ASSERT_TRUE(tree_.Folders().HoldAll());
  WorkerPool pool(platform::SystemEnv(), 3);
  ContentClassifier classifier(4, ContentClassifier::kMostBlocksHeld, &pool);
  GroupOutcome outcome;
  const std::vector<int32_t>& classOf = outcome.classOf;
  const std::vector<Status>& errors = outcome.errors;
  classifier.Classify(tree_.Folders(), paths, data.size(), outcome);
  std::vector<ErrorCode> expectedErrors(80, 0);
  expectedErrors[17] = 2;
  EXPECT_EQ(Codes(errors), expectedErrors);
  std::vector<int> expected(80, 0);
  expected[17] = expected[41] = -1;
  EXPECT_EQ(Partition(classOf), expected);
}

TEST_F(ContentClassifierTest, MissingMemberGetsItsErrorAndNoClass) {
  const std::string data = Blob(5000, 3);
  // The second is listed, then gone before it is compared.
  std::vector<const TFilesListItem*> paths = WriteAll({data, "x", data, data});
  std::filesystem::remove(tree_.Tree().Path("m1"));
  ExpectEveryWayOfReading(paths, data.size(), {0, 2, 0, 0}, {0, -1, 0, 0});
}

// Another file under a member's name, even with the same bytes, is not the file listed:
// it has no class and no failure, whichever way the group is read.
TEST_F(ContentClassifierTest, AFileReplacedSinceTheListingIsNobodysTwin) {
  const std::string data = Blob(kBlock + 7, 8);
  std::vector<const TFilesListItem*> paths = WriteAll({data, data, data, data});
  const std::string replaced = tree_.Tree().Path("m2");
  tree_.Tree().Write("new", data);
  ASSERT_EQ(std::rename(tree_.Tree().Path("new").c_str(), replaced.c_str()), 0);
  ExpectEveryWayOfReading(paths, data.size(), {0, 0, 0, 0}, {0, 0, -1, 0});
}

uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Each file is read about once whatever its members share: a few times the group's bytes
// at most, never a multiple of the group's size.
TEST_F(ContentClassifierTest, ReadsStayLinearInTheGroupsBytes) {
  const size_t size = 3 * kBlock + 1;
  const std::vector<std::string> contents = SharedPrefix(size, 300, 290);
  const std::vector<const TFilesListItem*> paths = WriteAll(contents);
  for (size_t openFiles : {8, 1000}) {  // the prefix split, hashing in step
    ContentClassifier classifier(openFiles);
    GroupOutcome outcome;
    const std::vector<int32_t>& classOf = outcome.classOf;
    const uint64_t before = BytesReadSoFar();
    classifier.Classify(tree_.Folders(), paths, size, outcome);
    EXPECT_LE(BytesReadSoFar() - before, 3 * size * paths.size()) << openFiles << " open files";
    EXPECT_EQ(Partition(classOf), ExpectedPartition(contents, size)) << openFiles << " open files";
  }
}

// Members listed from the fake platform, spread over folders, for watching what the
// classifier opens and reads, and from how many threads at once.
struct FakeMembers {
  FakeMembers(const std::vector<std::string>& contents, int folderCount, size_t keptFolders) {
    for (size_t k = 0; k < contents.size(); ++k)
      env.AddFile("d" + std::to_string(k % size_t(folderCount)) + "/m" + std::to_string(k), contents[k]);
    EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
    for (const TFilesListItem& item : list.Items()) {
      files.push_back(&item);
      listed.push_back(contents[std::stoul(std::string(list.NameOf(item).substr(1)))]);
    }
    folders.emplace(list, "/", keptFolders);
  }
  // Classified by a pool of three threads and the caller.
  void Classify(size_t openFiles, DiskTurns* turns = nullptr) {
    WorkerPool pool(platform::SystemEnv(), 3);
    ContentClassifier classifier(openFiles, 2, &pool, turns);
    classifier.Classify(*folders, files, listed[0].size(), outcome);
  }

  testing::FakeEnv env;
  TFilesList list{env};
  std::vector<const TFilesListItem*> files;
  std::vector<std::string> listed;  // the members' contents, in listing order
  std::optional<VerifiedFolders> folders;
  GroupOutcome outcome;
  const std::vector<int32_t>& classOf = outcome.classOf;
  const std::vector<Status>& errors = outcome.errors;
};

std::vector<std::string> LargeTrio() {
  const std::string data = Blob(9u << 20, 4);  // two stretches of at least 4 MiB
  return {data, Flipped(data, data.size() - 1), data};
}

// Two large files that differ only in their last byte are told apart by their ends,
// without reading the megabytes between them.
TEST(ClassifierOnTheFakePlatform, LargeFilesThatDifferAtTheirEndAreNotReadBetween) {
  const std::string data = Blob(9u << 20, 4);
  FakeMembers members({data, Flipped(data, data.size() - 1)}, 1, 16);
  std::atomic<size_t> reads{0};
  members.env.BeforeCall = [&](testing::FakeCall call) {
    if (call == testing::FakeCall::ReadFile) ++reads;
  };
  members.Classify(8);
  EXPECT_EQ(Partition(members.classOf), std::vector<int>({-1, -1}));
  EXPECT_LE(reads.load(), 4u) << "the first and the last block of each";
}

// A read that fails, whether it is one of the ends read first or one in the middle,
// and whether the files are read in a stretch for each thread or, not in memory, in
// fewer, is kept as its member's error, and the members left still pair.
TEST(ClassifierOnTheFakePlatform, AFailedReadOfALargeFileIsKeptWhereverItFalls) {
  const std::string data = Blob(17u << 20, 4);  // four stretches of at least 4 MiB
  constexpr ErrorCode kReadFault = kRawErrorBase + 5;  // EIO
  const struct Row {
    const char* name;
    uint64_t nth;  // ReadFile call
    bool cached;
  } rows[] = {{"the first block", 1, true},
              {"the last block", 4, true},
              {"the middle", 200, true},
              {"the last block, files not in memory", 4, false}};
  for (const Row& row : rows) {
    FakeMembers members(std::vector<std::string>(3, data), 1, 16);
    members.env.SetCached(row.cached);
    members.env.FailCall(testing::FakeCall::ReadFile, row.nth, kReadFault);
    members.Classify(8);
    const auto failed = std::find(members.errors.begin(), members.errors.end(), kReadFault);
    ASSERT_NE(failed, members.errors.end()) << row.name;
    const size_t failedMember = size_t(failed - members.errors.begin());
    std::vector<int> expected(3, -1);
    const int first = failedMember == 0 ? 1 : 0;
    for (size_t k = 0; k < 3; ++k)
      if (k != failedMember) expected[k] = first;
    EXPECT_EQ(Partition(members.classOf), expected) << row.name;
    EXPECT_EQ(std::count(members.errors.begin(), members.errors.end(), 0), 2) << row.name;
  }
}

// A group larger than the open-file budget is read in rounds, each opening its members
// again. A member rewritten between two rounds keeps the times of its first opening, so
// that the checks before a deletion see the change; the times of a later opening would
// hide it, and with it the bytes read before it.
TEST(ClassifierOnTheFakePlatform, AMembersTimesAreThoseOfItsFirstOpening) {
  const std::string data = Blob(3 * kBlock, 9);
  FakeMembers members(std::vector<std::string>(6, data), 1, 16);
  FileStatus listed;
  ASSERT_EQ(Into(members.folders->Stat(*members.files[0]), listed), 0);
  size_t opens = 0;
  members.env.BeforeCall = [&](testing::FakeCall call) {
    if (call == testing::FakeCall::OpenEntry && ++opens == members.files.size() + 1)
      members.env.Rewrite("d0/m0", data, false);  // the same bytes, at a later time
  };
  members.Classify(2);
  ASSERT_GT(opens, members.files.size() + 1) << "no member was opened twice";
  EXPECT_EQ(Partition(members.classOf), std::vector<int>(6, 0));
  ASSERT_TRUE(members.outcome.opened[0].has_value());
  EXPECT_EQ(*members.outcome.opened[0], listed.Times());
}

// However many threads could share the work, the classifier holds no more files open at
// once than its budget: a bucket hashed in lanes gets no more lanes than files, and
// more large files than the budget are compared two at a time, not all at once.
TEST(ClassifierOnTheFakePlatform, NoMoreFilesOpenThanTheBudgetWhateverTheThreads) {
  struct Row {
    const char* name;
    std::vector<std::string> contents;
  } rows[] = {
      {"a bucket of 70 alike up to the last byte, hashed in lanes", SharedPrefix(2 * kBlock + 5, 70, 20)},
      {"three large files, one more than the budget", LargeTrio()},
  };
  for (const Row& row : rows) {
    FakeMembers members(row.contents, 1, 16);
    ASSERT_TRUE(members.folders->HoldAll()) << row.name;
    constexpr size_t kOpenFiles = 2;
    members.env.LimitOpenHandles(members.env.OpenHandles() + kOpenFiles);
    // The first read waits a while for company, so that every thread that may read does.
    testing::Meeting company(std::chrono::milliseconds(300));
    members.env.BeforeCall = [&](testing::FakeCall call) {
      if (call == testing::FakeCall::ReadFile) company.In();
    };
    members.Classify(kOpenFiles);
    EXPECT_EQ(Codes(members.errors), std::vector<ErrorCode>(members.files.size(), 0))
        << row.name << ": beyond the budget";
    EXPECT_EQ(Partition(members.classOf), ExpectedPartition(members.listed, members.listed[0].size())) << row.name;
  }
}

// Where the classifier may not share the folders (they are not all held, so reaching a
// file changes the set), and where the disk takes one reader at a time, nothing it opens
// or reads from the disk runs on two threads at once.
TEST(ClassifierOnTheFakePlatform, OneThreadAtATimeWhereTheFoldersOrTheDiskWantIt) {
  struct Row {
    const char* name;
    std::vector<std::string> contents;
    int folderCount;
    bool oneReader;
    testing::FakeCall watched;
  } rows[] = {
      {"folders not all held, a bucket of 70", SharedPrefix(2 * kBlock + 5, 70, 20), 10, false,
       testing::FakeCall::OpenEntry},
      {"one reader, three large files not in the cache", LargeTrio(), 1, true, testing::FakeCall::ReadFile},
  };
  for (const Row& row : rows) {
    FakeMembers members(row.contents, row.folderCount, 3);
    EXPECT_EQ(members.folders->HoldAll(), row.folderCount < 3) << row.name;
    members.env.SetCached(!row.oneReader);
    // The first call waits a while for company; every call tells its thread.
    testing::Meeting twoAtOnce(std::chrono::milliseconds(300));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    members.env.BeforeCall = [&](testing::FakeCall call) {
      if (call != row.watched) return;
      twoAtOnce.In();
      const std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    };
    DiskTurns turns(row.oneReader ? 1 : 0);
    members.Classify(8, &turns);
    EXPECT_FALSE(twoAtOnce.Met()) << row.name;
    EXPECT_EQ(threads.size(), 1u) << row.name;
    EXPECT_EQ(Partition(members.classOf), ExpectedPartition(members.listed, members.listed[0].size())) << row.name;
  }
}

}  // namespace
}  // namespace twinspot

namespace twinspot {
namespace {

// A failed read counts exactly where the reading plan meets it. A group from its first
// block on: only while the member is alike with another in every block before. A few
// large files: only where the member is alike with another in every block both could
// read. Whichever way the group is read (in stretches on several threads, pair by pair,
// in step, hashed in step, hashed by prefixes), on however many threads: the member that
// fails has the error when the plan meets it, and otherwise none, and no class either
// way; the others pair by their contents.
TEST(ClassifierOnTheFakePlatform, AFailedReadCountsWhereTheReadingPlanMeetsIt) {
  constexpr ErrorCode kReadFault = kRawErrorBase + 5;  // EIO
  constexpr size_t kMiB = 1u << 20;
  const std::string small = Blob(4 * kBlock + 5, 3);
  const std::string large = Blob(17 * kMiB, 4);  // four stretches of at least 4 MiB
  const size_t lastSmall = 4 * kBlock, lastLarge = (large.size() - 1) / kBlock * kBlock;
  struct Row {
    const char* name;
    std::vector<std::string> contents;
    size_t failing;          // the member whose reads of [from, from + 1) fail
    size_t from;
    bool counts;
  } rows[] = {
      {"small, its first block", {small, small, small, small, small}, 4, 0, true},
      {"small, its last block, alike before", {small, small, small, Flipped(small, 3 * kBlock), small}, 4, lastSmall, true},
      {"small, a middle block, alike before", {small, Flipped(small, 3 * kBlock), small, small, small}, 1, 2 * kBlock, true},
      {"small, a middle block, different before", {small, small, small, small, Flipped(small, 2 * kBlock + 1)}, 4,
       3 * kBlock, false},
      {"small, the last block, different before", {Flipped(small, kBlock), small, small, small, small}, 0, lastSmall,
       false},
      {"large, its first block, alike elsewhere", {large, large, large}, 1, 0, true},
      {"large, its first block, different at the end", {large, Flipped(large, large.size() - 1), large}, 1, 0, false},
      {"large, its last block, different in the middle", {large, large, Flipped(large, 8 * kMiB)}, 2, lastLarge, false},
      {"large, its last block, the difference in it", {large, large, Flipped(large, large.size() - 1)}, 2, lastLarge,
       true},
      {"large, the middle, different after it", {Flipped(large, 12 * kMiB), large, large}, 0, 7 * kMiB, false},
      {"large, the middle, alike elsewhere", {large, large, large}, 1, 8 * kMiB, true},
      {"large, the middle, different at the end", {large, large, Flipped(large, large.size() - 1)}, 2, 8 * kMiB, false},
      {"large, the middle, different before", {large, Flipped(large, 7 * kMiB), large}, 1, 12 * kMiB, false},
      {"large, the middle, different before, read on with another", {large, Flipped(Flipped(large, 7 * kMiB), 9 * kMiB),
       Flipped(large, 7 * kMiB)}, 2, 12 * kMiB, false},
      {"large, the second block, different at the end", {Flipped(large, large.size() - 1), large, large}, 0, kBlock,
       false},
  };
  struct Way {
    const char* name;
    size_t openFiles, blocksHeld;
    bool large;  // a way a few large files are read (in stretches, as in step)
  } ways[] = {{"held open (large: in stretches)", 16, ContentClassifier::kMostBlocksHeld, true},
              {"hashed in step", 16, 2, false},
              {"two open at a time (hashed by prefixes; large: pair by pair)", 2, 2, true}};
  for (const Row& row : rows) {
    const bool isLarge = row.contents[0].size() == large.size();
    std::vector<std::string> others = row.contents;
    others[row.failing] = "failed";  // pairs with none
    for (const Way& way : ways) {
      if (isLarge && !way.large) continue;
      for (unsigned threads : {1u, 2u, 8u}) {
        FakeMembers members(row.contents, 1, 16);
        members.env.FailReads("d0/m" + std::to_string(row.failing), row.from, row.from + 1, kReadFault);
        // Where the stretches of a group held open run at once, the one that reads the
        // 12th MiB does so before another reads the 7th: what the later finds first must
        // not decide. (Should the stretches not run at once, the first waits a while once.)
        std::atomic<bool> laterRead{false}, waited{false};
        if (threads > 1 && way.openFiles >= row.contents.size()) {
          members.env.AfterReadAt = [&](uint64_t offset) {
            if (offset == 12 * kMiB) laterRead = true;
          };
          members.env.BeforeReadAt = [&](uint64_t offset) {
            if (offset < 6 * kMiB || offset > 7 * kMiB || laterRead || waited.exchange(true)) return;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!laterRead && std::chrono::steady_clock::now() < end) std::this_thread::yield();
          };
        }
        WorkerPool pool(platform::SystemEnv(), threads - 1);
        ContentClassifier classifier(way.openFiles, way.blocksHeld, &pool);
        classifier.Classify(*members.folders, members.files, row.contents[0].size(), members.outcome);
        // The listing keeps the order the members were made in.
        ASSERT_EQ(members.listed, row.contents) << row.name;
        std::vector<ErrorCode> expectedErrors(row.contents.size(), 0);
        if (row.counts) expectedErrors[row.failing] = kReadFault;
        const std::string where = std::string(row.name) + ", " + way.name + ", " + std::to_string(threads) + " threads";
        EXPECT_EQ(Codes(members.errors), expectedErrors) << where;
        EXPECT_EQ(Partition(members.classOf), ExpectedPartition(others, row.contents[0].size())) << where;
      }
    }
  }
}

}  // namespace
}  // namespace twinspot

namespace twinspot {
namespace {

// A large member unreadable in two places, alike with the others elsewhere: the failure
// kept is its first in the plan's order (the last block before the middle), whichever
// stretch met which first.
TEST(ClassifierOnTheFakePlatform, OfALargeMembersFailuresTheFirstInThePlansOrderIsKept) {
  constexpr ErrorCode kMiddleFault = kRawErrorBase + 5, kLastFault = kRawErrorBase + 61;
  const std::string large = Blob(17u << 20, 4);
  const size_t lastBlock = (large.size() - 1) / kBlock * kBlock;
  for (unsigned threads : {1u, 8u}) {
    FakeMembers members({large, large, large}, 1, 16);
    members.env.FailReads("d0/m1", 12u << 20, (12u << 20) + 1, kMiddleFault);
    members.env.FailReads("d0/m1", lastBlock, lastBlock + 1, kLastFault);
    WorkerPool pool(platform::SystemEnv(), threads - 1);
    ContentClassifier classifier(16, ContentClassifier::kMostBlocksHeld, &pool);
    classifier.Classify(*members.folders, members.files, large.size(), members.outcome);
    EXPECT_EQ(Codes(members.errors), std::vector<ErrorCode>({0, kLastFault, 0})) << threads << " threads";
    EXPECT_EQ(Partition(members.classOf), std::vector<int>({0, -1, 0})) << threads << " threads";
  }
}

}  // namespace
}  // namespace twinspot
