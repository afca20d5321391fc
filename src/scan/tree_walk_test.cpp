#include "scan/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "fake_env.h"
#include "support/failure.h"
#include "temp_tree.h"
#include "walked_list.h"

namespace twinspot {
namespace {

namespace fs = std::filesystem;

// The regular files below dir in pre-order, each folder in the order the platform
// enumerates it, no link followed.
std::vector<std::string> PreOrder(const std::string& root, const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& name : testing::EnumerationOrder(root + "/" + dir)) {
    const std::string path = dir.empty() ? name : dir + "/" + name;
    struct stat st;
    lstat((root + "/" + path).c_str(), &st);
    if (S_ISREG(st.st_mode)) paths.push_back(path);
    if (S_ISDIR(st.st_mode)) {
      const std::vector<std::string> below = PreOrder(root, path);
      paths.insert(paths.end(), below.begin(), below.end());
    }
  }
  return paths;
}

std::string RelativePath(const TFilesList& list, const TFilesListItem& item) {
  std::string path;
  list.AppendRelativePath(path, item);
  return path;
}

std::vector<std::string> Paths(const TFilesList& list) {
  std::vector<std::string> paths;
  for (const TFilesListItem& item : list.Items()) paths.push_back(RelativePath(list, item));
  return paths;
}

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("a.txt", "12345");
    tree_.Write("sub/b.txt", "abc");
    tree_.Write("sub/deeper/c.txt", "");
    // Enough entries that an order other than the platform's shows.
    for (const char* name : {"m.txt", "z.txt", "sub/e.txt", "sub/0.txt"}) tree_.Write(name, "");
    fs::create_symlink(root_ / "a.txt", root_ / "link");
    fs::create_directory_symlink(root_, root_ / "sub" / "loop");
    mkfifo((root_ / "fifo").c_str(), 0600);
  }
  testing::TempTree tree_;
  const fs::path root_ = tree_.Root();
};

TEST_F(TreeWalkTest, WalkListsRegularFilesInPreOrderWithProgressAfterSubtree) {
  TFilesList list(platform::SystemEnv());
  std::vector<std::string> progress;
  const TreeWalk walk(WalkSettings{testing::BudgetOf(list), nullptr,
                                   [&](const std::string& dir, const TSearchRec& entry, size_t count) {
                                     progress.push_back(dir + entry.Name + "@" + std::to_string(count));
                                   }});
  EXPECT_EQ(walk.Fill(list, root_.string()), 0);

  const std::vector<std::string> paths = Paths(list);
  EXPECT_EQ(paths, PreOrder(root_.string(), ""));
  EXPECT_EQ(paths.size(), 7u);
  EXPECT_EQ(list.TotalSize(), 8u);
  // Every entry reports, links and the FIFO included; "sub" after its three files.
  for (const char* expected : {".@", "..@", "link@", "fifo@", "sub/loop@", "sub/deeper/.@", "sub/..@"}) {
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [&](const std::string& p) { return p.rfind(expected, 0) == 0; }))
        << expected;
  }
  // "sub" reports after its subtree: its count includes the last file below it.
  size_t lastBelowSub = 0;
  for (size_t k = 0; k < list.Items().size(); ++k)
    if (RelativePath(list, list.Items()[k]).rfind("sub/", 0) == 0) lastBelowSub = k;
  EXPECT_NE(std::find(progress.begin(), progress.end(), "sub@" + std::to_string(lastBelowSub + 1)), progress.end());
}

TEST_F(TreeWalkTest, AWalkBelowTheTopListsThatFolderAloneAndClearKeepsTheTotal) {
  TFilesList list(platform::SystemEnv());
  EXPECT_EQ(testing::WalkAlone(list, (root_ / "sub").string()), 0);
  EXPECT_EQ(Paths(list), PreOrder((root_ / "sub").string(), ""));
  EXPECT_EQ(list.TotalSize(), 3u);
  list.Clear();
  EXPECT_TRUE(list.Items().empty());
  EXPECT_EQ(list.TotalSize(), 3u);  // Clear leaves the total alone
}

TEST_F(TreeWalkTest, MissingBaseYieldsNothingAndNoProgress) {
  TFilesList list(platform::SystemEnv());
  int calls = 0;
  const TreeWalk walk(
      WalkSettings{testing::BudgetOf(list), nullptr, [&](const std::string&, const TSearchRec&, size_t) { ++calls; }});
  EXPECT_EQ(walk.Fill(list, (root_ / "missing").string()), 0);
  EXPECT_EQ(walk.Fill(list, (root_ / "a.txt").string()), 0);
  EXPECT_TRUE(list.Items().empty());
  EXPECT_EQ(calls, 0);
}

// The list and the progress as one text each, to compare walks.
struct WalkResult {
  std::string items;
  std::string progress;
};

WalkResult Walk(const std::string& root, unsigned threads, rlim_t descriptorLimit) {
  TFilesList list(platform::SystemEnv());
  WorkerPool pool(platform::SystemEnv(), threads - 1);
  WalkResult result;
  struct rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit lowered = saved;
  lowered.rlim_cur = std::min(saved.rlim_cur, descriptorLimit);
  setrlimit(RLIMIT_NOFILE, &lowered);
  const TreeWalk walk(WalkSettings{DescriptorBudget(lowered.rlim_cur), &pool,
                                   [&](const std::string& dir, const TSearchRec& entry, size_t count) {
                                     result.progress += dir + entry.Name + "@" + std::to_string(count) + "\n";
                                   }});
  EXPECT_EQ(walk.Fill(list, root), 0);
  setrlimit(RLIMIT_NOFILE, &saved);
  for (const TFilesListItem& item : list.Items()) {
    result.items += RelativePath(list, item) + " " + std::to_string(item.Size) + "\n";
  }
  return result;
}

TEST(TreeWalkAhead, ThreadsOpeningFoldersAheadLeaveTheWalkAsItIs) {
  struct Shape {
    const char* name;
    int folders;      // at the top
    int depth;        // of a chain below the first of them
    rlim_t descriptors;
  };
  for (const Shape& shape : {Shape{"wide", 60, 0, 1024}, Shape{"deep chain with side folders", 3, 300, 1024},
                             Shape{"wide under a low descriptor limit", 60, 0, 48},
                             Shape{"deep under a low descriptor limit", 3, 300, 48}}) {
    SCOPED_TRACE(shape.name);
    testing::TempTree tree;
    for (int f = 0; f < shape.folders; ++f) {
      const std::string folder = "d" + std::to_string(f);
      for (int k = 0; k < 12; ++k) tree.Write(folder + "/f" + std::to_string(k), std::string(size_t(f + k), 'x'));
      for (int s = 0; s < 3; ++s) tree.Write(folder + "/s" + std::to_string(s) + "/g", std::string(size_t(s), 'y'));
    }
    std::string chain = "d0";
    for (int level = 0; level < shape.depth; ++level) {
      chain += "/c";
      tree.Write(chain + "/file", std::to_string(level));
      tree.Write(chain + "/side/file", "side");
    }
    const WalkResult alone = Walk(tree.Root(), 1, shape.descriptors);
    const WalkResult ahead = Walk(tree.Root(), 8, shape.descriptors);
    EXPECT_FALSE(alone.items.empty());
    EXPECT_EQ(ahead.items, alone.items);
    EXPECT_EQ(ahead.progress, alone.progress);
  }
}

// A folder moved elsewhere while the walk is below it: just before the walk first opens
// a folder through "..", which only the walk does.
void MoveWhenTheWalkFirstGoesUp(testing::FakeEnv& env, const std::string& from, const std::string& to,
                                bool& moved) {
  env.BeforeCall = [&env, from, to, &moved](testing::FakeCall call) {
    if (call == testing::FakeCall::OpenParentFolder && !moved) {
      moved = true;
      env.Move(from, to);
    }
  };
}

TEST(TreeWalkReopened, AParentReachedAgainThroughDotDotIsTheOneWalkedOrNone) {
  // Two folders held at once: going down the chain closes top, a and a/c, which are
  // opened again through ".." on the way up. Meanwhile a moves into another folder
  // that holds a b of its own.
  testing::FakeEnv env;
  env.AddFile("top/a/c/c/c/f", "x");
  env.AddFile("top/b/mine", "x");
  env.AddFile("away/b/theirs", "x");
  bool moved = false;
  MoveWhenTheWalkFirstGoesUp(env, "top/a", "away/a", moved);
  TFilesList list(env);
  const DescriptorBudget budget(16);
  ASSERT_EQ(budget.WalkFolders(), 2u);
  EXPECT_EQ(TreeWalk(WalkSettings{budget, nullptr, {}}).Fill(list, "/top"), 0);
  EXPECT_TRUE(moved);
  // b can no longer be reached through the top walked; away's b is not it.
  EXPECT_EQ(Paths(list), std::vector<std::string>{"a/c/c/c/f"});
}

// Keeps every thread of the pool at other work for its life: the folders looked ahead
// for are then opened by the walk itself, each when it gets to it.
class BusyPool {
 public:
  explicit BusyPool(WorkerPool& pool)
      : pool_(pool), caller_([this] { pool_.ParallelFor(pool_.Threads() + 1, [this](size_t) { Hold(); }); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ == pool_.Threads() + 1; });
  }
  ~BusyPool() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    caller_.join();
  }

 private:
  void Hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

  WorkerPool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t held_ = 0;
  bool released_ = false;
  std::thread caller_;
};

TEST(TreeWalkAhead, NoFolderIsOpenedThroughAParentClosedForRoom) {
  // Four folders held at once: going down the chain closes top, whose b is opened
  // ahead; a moves elsewhere meanwhile, so that top is not reached again through "..".
  for (const bool busy : {true, false}) {
    const char* const name = busy ? "the pool's threads at other work" : "the pool's threads free";
    testing::FakeEnv env;
    env.AddFile("top/a/c/c/c/c/f", "x");
    env.AddFile("top/b/mine", "x");
    bool moved = false;
    MoveWhenTheWalkFirstGoesUp(env, "top/a", "away/a", moved);
    WorkerPool pool(platform::SystemEnv(), 7);
    std::optional<BusyPool> others;
    if (busy) others.emplace(pool);
    TFilesList list(env);
    const DescriptorBudget budget(32);
    ASSERT_EQ(budget.WalkFolders(), 4u);
    ASSERT_EQ(budget.AheadFolders(), 2u);
    EXPECT_EQ(TreeWalk(WalkSettings{budget, &pool, {}}).Fill(list, "/top"), 0);
    EXPECT_TRUE(moved) << name;
    EXPECT_EQ(env.ClosedHandleUses().size(), 0u) << name;
    // b was opened through top while top was held: it is the b walked.
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"a/c/c/c/c/f", "b/mine"})) << name;
  }
}

// Folders at the top, each with files and folders of its own, and a chain with folders
// beside it below the first: walks that go wide and come back up a long way.
void MakeWideAndDeep(testing::FakeEnv& env) {
  for (int f = 0; f < 20; ++f)
    for (int s = 0; s < 3; ++s) env.AddFile("d" + std::to_string(f) + "/s" + std::to_string(s) + "/g", "y");
  std::string chain = "d0";
  for (int level = 0; level < 100; ++level) {
    chain += "/c";
    env.AddFile(chain + "/file", "x");
    env.AddFile(chain + "/side/file", "x");
  }
}

// ended: where the walk's failure goes (none expected without).
std::vector<std::string> WalkInMemory(testing::FakeEnv& env, unsigned threads, size_t descriptorLimit,
                                      Status* ended = nullptr) {
  WorkerPool pool(platform::SystemEnv(), threads - 1);
  TFilesList list(env);
  const Status walked = TreeWalk(WalkSettings{DescriptorBudget(descriptorLimit), &pool, {}}).Fill(list, "/");
  if (ended != nullptr) *ended = walked;
  else EXPECT_EQ(walked, 0);
  return Paths(list);
}

TEST(TreeWalkDescriptors, TheWalkHoldsNoMoreThanItsShareWhateverTheThreads) {
  testing::FakeEnv unlimited;
  MakeWideAndDeep(unlimited);
  const std::vector<std::string> whole = WalkInMemory(unlimited, 1, 1024);
  for (const size_t limit : {16, 64, 1024}) {
    for (const unsigned threads : {1u, 8u}) {
      const std::string name = std::to_string(limit) + " descriptors, " + std::to_string(threads) + " threads";
      testing::FakeEnv env;
      MakeWideAndDeep(env);
      // Its folders on the way, ahead and kept, and one opened for a moment out of the
      // reserve; an open beyond them fails, which ends the walk.
      const DescriptorBudget budget(limit);
      env.LimitOpenHandles(budget.WalkFolders() + budget.AheadFolders() + budget.KeptFolders() + 1);
      Status ended;
      EXPECT_EQ(WalkInMemory(env, threads, limit, &ended), whole) << name;
      EXPECT_TRUE(ended.IsOk()) << name << ": " << InOutErrorMessage(ended.Code()) << " at a peak of "
                                << env.PeakOpenHandles();
    }
  }
}

TEST(TreeWalkDescriptors, AFolderIsNeverLeftOutForWantOfDescriptors) {
  struct Row {
    const char* name;
    testing::FakeCall call;
    ErrorCode error;
    bool endsTheWalk;
  } rows[] = {
      {"opening a folder: no descriptor left", testing::FakeCall::OpenChildFolder, kTooManyOpenFiles, true},
      {"listing a folder: no descriptor left", testing::FakeCall::ListFolder, kTooManyOpenFiles, true},
      {"opening a folder: access denied", testing::FakeCall::OpenChildFolder, 5, false},
  };
  for (const Row& row : rows) {
    for (const unsigned threads : {1u, 8u}) {
      const std::string name = std::string(row.name) + ", " + std::to_string(threads) + " threads";
      testing::FakeEnv env;
      MakeWideAndDeep(env);
      env.FailCall(row.call, 30, row.error);
      Status ended;
      WalkInMemory(env, threads, 1024, &ended);
      const std::string failure = ended.IsOk() ? "" : InOutErrorMessage(ended.Code());
      EXPECT_EQ(failure, row.endsTheWalk ? "Too many open files" : "") << name;
    }
  }
}

// A thread opening a folder ahead that runs out of memory listing it: the walk, which
// waits for that folder, throws it on, and nothing ends the process or waits for ever.
TEST(TreeWalkAhead, MemoryRunningOutOnAThreadListingAheadIsThrownByTheWalk) {
  testing::FakeEnv env;
  for (int f = 0; f < 6; ++f) env.AddFile("d" + std::to_string(f) + "/g", "x");
  const std::thread::id walk = std::this_thread::get_id();
  std::atomic<bool> thrown{false};
  int walkListings = 0;
  env.BeforeCall = [&](testing::FakeCall call) {
    if (call != testing::FakeCall::ListFolder) return;
    if (std::this_thread::get_id() != walk) {
      if (!thrown.exchange(true)) throw std::bad_alloc();
      return;
    }
    // Past the base, the walk's own listings wait for a thread's to have run out, so
    // that one surely has.
    if (++walkListings > 1)
      while (!thrown.load()) std::this_thread::yield();
  };
  WorkerPool pool(platform::SystemEnv(), 7);
  TFilesList list(env);
  const TreeWalk treeWalk(WalkSettings{DescriptorBudget(platform::SystemEnv().DescriptorLimit()), &pool, {}});
  EXPECT_THROW(static_cast<void>(treeWalk.Fill(list, "/")), std::bad_alloc);
  EXPECT_TRUE(thrown.load());
}

}  // namespace
}  // namespace twinspot
