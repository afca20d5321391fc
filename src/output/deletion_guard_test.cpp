#include "output/deletion_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "fake_env.h"

namespace twinspot {
namespace {

// A tree in memory, listed, with every file found identical to every other as it is.
class GuardedTree {
 public:
  explicit GuardedTree(const std::function<void(testing::FakeEnv&)>& make) {
    make(env_);
    list_.FileSystem = &env_;
    list_.Rescan("/", "", sfFiles, true);
    folders_.emplace(list_, "/", list_.Budget.KeptFolders());
    found_.ContentClass.assign(list_.Items.size(), 0);
    for (uint32_t item = 0; item < list_.Items.size(); ++item) {
      FileStatus compared;
      EXPECT_EQ(folders_->Stat(list_.Items[item], compared), 0);
      found_.Compared.push_back(ComparedFile{item, compared.Times()});
    }
    guard_.emplace(list_, found_, *folders_);
  }
  uint32_t Item(const std::string& path) const {
    std::string relative;
    for (uint32_t item = 0; item < list_.Items.size(); ++item) {
      relative.clear();
      list_.AppendRelativePath(relative, list_.Items[item]);
      if (relative == path) return item;
    }
    ADD_FAILURE() << path << " is not listed";
    return 0;
  }
  testing::FakeEnv& Env() { return env_; }
  DeletionGuard& Guard() { return *guard_; }

 private:
  testing::FakeEnv env_;
  TFilesList list_;
  std::optional<VerifiedFolders> folders_;
  TPairSearchResult found_;
  std::optional<DeletionGuard> guard_;
};

TEST(DeletionGuard, EveryRule) {
  const std::string same = "same bytes";
  auto pair = [&](testing::FakeEnv& env) {
    env.AddFile("a/entry", same);
    env.AddFile("b/twin", same);
  };
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> make;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the listing, before the check
    bool twinDeletedFirst;
    bool mayDelete;
  } rows[] = {
      {"untouched, with its twin", pair, [](testing::FakeEnv&) {}, false, true},
      {"entry's times moved, bytes the same", pair, [&](testing::FakeEnv& env) { env.Rewrite("a/entry", same, false); },
       false, true},
      {"entry rewritten, size and time put back", pair,
       [](testing::FakeEnv& env) { env.Rewrite("a/entry", "other byte", true); }, false, false},
      {"twin rewritten, size and time put back", pair,
       [](testing::FakeEnv& env) { env.Rewrite("b/twin", "other byte", true); }, false, false},
      {"entry changed size", pair, [](testing::FakeEnv& env) { env.Rewrite("a/entry", "longer bytes", false); }, false,
       false},
      {"entry replaced by another file", pair, [&](testing::FakeEnv& env) { env.Replace("a/entry", same); }, false,
       false},
      {"twin replaced by another file", pair, [&](testing::FakeEnv& env) { env.Replace("b/twin", same); }, false,
       false},
      {"twin gone", pair, [](testing::FakeEnv& env) { env.Remove("b/twin"); }, false, false},
      {"twin deleted earlier in this run", pair, [](testing::FakeEnv&) {}, true, false},
      {"entry's folder moved out of the tree", pair, [](testing::FakeEnv& env) { env.Remove("a"); }, false, false},
      {"entry's folder swapped for another holding the same bytes", pair,
       [&](testing::FakeEnv& env) {
         env.Remove("a");
         env.AddFile("a/entry", same);
       },
       false, false},
      {"twin's folder moved out of the tree", pair, [](testing::FakeEnv& env) { env.Remove("b"); }, false, false},
      {"twin is a second hard link",
       [&](testing::FakeEnv& env) {
         env.AddFile("a/entry", same);
         env.AddLink("a/entry", "b/twin");
       },
       [](testing::FakeEnv&) {}, false, true},
      {"twin is the same file through a second path",
       [&](testing::FakeEnv& env) {
         pair(env);
         env.SameIdentityAs("b/twin", "a/entry");
       },
       [](testing::FakeEnv&) {}, false, false},
  };
  for (const Row& row : rows) {
    GuardedTree tree(row.make);
    row.meanwhile(tree.Env());
    if (row.twinDeletedFirst) {
      ASSERT_TRUE(tree.Guard().Delete(tree.Item("b/twin"))) << row.name;
    }
    EXPECT_EQ(tree.Guard().MayDelete(tree.Item("a/entry")), row.mayDelete) << row.name;
  }
}

// On a file system that numbers its files anew once the system has let them go (FUSE
// without inode numbers of its own), the identities seen now are not those listed: the
// entry and its twin are held to their names, size and times instead, and one whose
// times moved may be another file in its place.
TEST(DeletionGuard, OnAFileSystemThatDoesNotKeepIdentitiesSizeAndTimesStandForThem) {
  const std::string same = "same bytes";
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the system let the files go
    bool mayDelete;
  } rows[] = {
      {"untouched, with its twin", [](testing::FakeEnv&) {}, true},
      {"entry replaced by another file with the same bytes", [&](testing::FakeEnv& env) { env.Replace("a/entry", same); },
       false},
      {"twin replaced by another file with the same bytes", [&](testing::FakeEnv& env) { env.Replace("b/twin", same); },
       false},
      {"entry rewritten, size and time put back",
       [](testing::FakeEnv& env) { env.Rewrite("a/entry", "other byte", true); }, false},
      {"twin gone", [](testing::FakeEnv& env) { env.Remove("b/twin"); }, false},
  };
  for (const Row& row : rows) {
    GuardedTree tree([&](testing::FakeEnv& env) {
      env.ForgetIdentities();
      env.AddFile("a/entry", same);
      env.AddFile("b/twin", same);
    });
    tree.Env().DropCaches();
    row.meanwhile(tree.Env());
    EXPECT_EQ(tree.Guard().MayDelete(tree.Item("a/entry")), row.mayDelete) << row.name;
  }
}

TEST(DeletionGuard, DeletesNothingThroughAFolderMovedOutOfTheTree) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.AddFile("a/entry", "x");
    env.AddFile("b/twin", "x");
  });
  tree.Env().Remove("a");
  EXPECT_FALSE(tree.Guard().Delete(tree.Item("a/entry")));
  EXPECT_TRUE(tree.Env().Deletions.empty());
}

TEST(DeletionGuard, DeletesThroughTheVerifiedFolderOnly) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.AddFile("a/entry", "x");
    env.AddFile("b/twin", "x");
  });
  EXPECT_TRUE(tree.Guard().Delete(tree.Item("a/entry")));
  EXPECT_EQ(tree.Env().Deletions, std::vector<std::string>{"a/entry"});
  EXPECT_FALSE(tree.Guard().MayDelete(tree.Item("a/entry")));  // already gone
  EXPECT_FALSE(tree.Guard().MayDelete(tree.Item("b/twin")));   // its only twin is gone
}

}  // namespace
}  // namespace twinspot
