#include "scan/verified_folders.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>

#include "fake_env.h"
#include "temp_tree.h"
#include "walked_list.h"

namespace twinspot {
namespace {

TEST(VerifiedFolders, AnotherRealFolderInAFoldersPlaceIsTheFolderGone) {
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the walk
    bool reached;
  } rows[] = {
      {"untouched", [](testing::FakeEnv&) {}, true},
      // The file itself is the one listed: only the folder tells them apart.
      {"its own folder, holding the same file",
       [](testing::FakeEnv& env) {
         env.Move("top/mid", "away/mid");
         env.AddLink("away/mid/f", "top/mid/f");
       },
       false},
      {"a folder on the way, holding the very folder below it",
       [](testing::FakeEnv& env) {
         env.Move("top", "away/top");
         env.Move("away/top/mid", "top/mid");
       },
       false},
  };
  for (const Row& row : rows) {
    testing::FakeEnv env;
    env.AddFile("top/mid/f", "x");
    TFilesList list(env);
    EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
    ASSERT_EQ(list.Items().size(), 1u);
    const TFilesListItem& item = list.Items()[0];
    VerifiedFolders folders(list, "/", testing::BudgetOf(list).KeptFolders());
    row.meanwhile(env);
    // Held folders are the ones walked wherever they are now; these are reached again.
    folders.CloseAll();

    const Result<VerifiedFolders::Lease> reached = folders.Reach(item.Dir);
    EXPECT_EQ(reached.IsOk(), row.reached) << row.name;
    EXPECT_EQ(reached.Failure().Code(), row.reached ? 0 : kFileNotFound) << row.name;
    platform::FileHandle file;
    EXPECT_EQ(folders.OpenForReading(item, file).Failure(), row.reached ? 0 : kFileNotFound) << row.name;
    static_cast<void>(file.Close());
    EXPECT_EQ(folders.Stat(item).IsOk(), row.reached) << row.name;
  }
}

// A lent folder stays open, however many folders come and go in the slots meanwhile,
// and while every slot is lent out a folder is lent as it was opened: no reach fails.
// Besides its slots the set holds one folder for a moment, while the next one down is
// opened, and where no slot is free the lent ones and the one it stands on.
TEST(VerifiedFolders, ALentFolderStaysOpenWhileOthersComeAndGo) {
  struct Row {
    const char* name;
    size_t slots;
    size_t beyond;  // folders open besides the slots, at most
  } rows[] = {{"room for several", 3, 1}, {"room for one", 1, 2}, {"no room", 0, 3}};
  for (const Row& row : rows) {
    testing::FakeEnv env;
    for (int i = 0; i < 6; ++i) env.AddFile("d" + std::to_string(i) + "/sub/f" + std::to_string(i), "x");
    TFilesList list(env);
    EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
    list.TakeOpenFolders();
    VerifiedFolders folders(list, "/", list.Folders().size());
    folders.HoldAtMost(row.slots);
    env.LimitOpenHandles(env.OpenHandles() + row.slots + row.beyond);
    const uint32_t lent = list.Items()[0].Dir;
    const Result<VerifiedFolders::Lease> lease = folders.Reach(lent);
    ASSERT_TRUE(lease.IsOk()) << row.name;
    for (int round = 0; round < 2; ++round)
      for (const TFilesListItem& item : list.Items()) EXPECT_TRUE(folders.Reach(item.Dir).IsOk()) << row.name;
    // Still the very folder lent, open.
    EXPECT_EQ((*lease)->Identity(), list.Folders()[lent].Id) << row.name;
    const TFilesListItem& item = list.Items()[0];
    EXPECT_TRUE((*lease)->StatEntry(list.EntryNameOf(item), list.Access(item)).IsOk()) << row.name;
  }
}

// Whether the folder is reached in the tree now, asked both ways, which must agree.
bool Reachable(VerifiedFolders& folders, uint32_t folder) {
  const Result<const platform::FolderHandle*> reached = folders.ReachInTree(folder);
  EXPECT_TRUE(!reached.IsOk() || (*reached)->IsOpen());
  const Result<platform::FolderHandle> opened = folders.OpenInTree(folder);
  EXPECT_EQ(opened.IsOk(), reached.IsOk());
  EXPECT_TRUE(!opened.IsOk() || opened->IsOpen());
  return reached.IsOk();
}

// How a set is asked: in walk order or the reverse, holding the folders the walk left
// open (a held folder is the one walked wherever it is now, so only the lookup of its
// name tells where it is) or none of them.
struct WayOfAsking {
  bool reversed;
  bool held;
  std::string how;
};

template <typename Check>
void ForEveryWayOfAsking(const Check& check) {
  for (bool reversed : {false, true})
    for (bool held : {true, false})
      check(WayOfAsking{reversed, held, std::string(reversed ? " (reversed)" : "") + (held ? " (held)" : " (none held)")});
}

// The folders of the walk that are no longer reached, by their relative text.
std::set<std::string> Unreachable(VerifiedFolders& folders, const WayOfAsking& way) {
  const TFilesList& list = folders.List();
  std::set<std::string> unreachable;
  for (uint32_t k = 0; k < list.Folders().size(); ++k) {
    const uint32_t folder = way.reversed ? uint32_t(list.Folders().size() - 1 - k) : k;
    if (Reachable(folders, folder)) continue;
    std::string text;
    list.AppendRelativeDir(text, folder);
    unreachable.insert(text);
  }
  return unreachable;
}

uint32_t FolderOf(const TFilesList& list, const std::string& relative) {
  for (uint32_t folder = 0; folder < list.Folders().size(); ++folder) {
    std::string text;
    list.AppendRelativeDir(text, folder);
    if (text == relative) return folder;
  }
  ADD_FAILURE() << relative << " is not a folder of the walk";
  return 0;
}

TEST(VerifiedFolders, InTreeMovedOrReplacedFoldersAndAllBelowThemAreOut) {
  auto make = [](testing::FakeEnv& env) {
    for (const char* file : {"a/b/c/f", "a/x/f", "d/f", "f"}) env.AddFile(file, "x");
  };
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the walk
    std::set<std::string> unreachable;
  } rows[] = {
      {"untouched", [](testing::FakeEnv&) {}, {}},
      {"a folder moved out", [](testing::FakeEnv& env) { env.Remove("a/b"); }, {"a/b", "a/b/c"}},
      {"a folder moved out, another made in its place",
       [](testing::FakeEnv& env) {
         env.Remove("a/b");
         env.AddFile("a/b/c/f", "x");
       },
       {"a/b", "a/b/c"}},
      {"a file in a folder's place", [](testing::FakeEnv& env) { env.Replace("a/b", "x"); }, {"a/b", "a/b/c"}},
      {"the deepest folder moved out", [](testing::FakeEnv& env) { env.Remove("a/b/c"); }, {"a/b/c"}},
      {"a folder beside the deepest moved out", [](testing::FakeEnv& env) { env.Remove("d"); }, {"d"}},
      {"a folder two levels up replaced by another with the same names below",
       [](testing::FakeEnv& env) {
         env.Remove("a");
         for (const char* file : {"a/b/c/f", "a/x/f"}) env.AddFile(file, "x");
       },
       {"a", "a/b", "a/b/c", "a/x"}},
  };
  for (const Row& row : rows) {
    ForEveryWayOfAsking([&](const WayOfAsking& way) {
      testing::FakeEnv env;
      make(env);
      TFilesList list(env);
      EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
      if (!way.held) list.TakeOpenFolders();
      // Room for one folder: the others are reached again.
      VerifiedFolders folders(list, "/", way.held ? list.Folders().size() : 1);
      row.meanwhile(env);
      // Besides those held, two folders for a moment, while the next level down is opened.
      env.LimitOpenHandles(env.OpenHandles() + 2 + (way.held ? 0 : 1));
      EXPECT_EQ(Unreachable(folders, way), row.unreachable) << row.name << way.how;
    });
  }
}

// Each answer is that of its moment: a folder reached once and moved out of the tree
// since is not reached, though it is held, and one put back is reached again.
TEST(VerifiedFolders, InTreeTheAnswerIsThatOfTheMoment) {
  for (bool held : {true, false}) {
    testing::FakeEnv env;
    env.AddFile("a/b/c/f", "x");
    TFilesList list(env);
    EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
    if (!held) list.TakeOpenFolders();
    VerifiedFolders folders(list, "/", list.Folders().size());
    EXPECT_TRUE(Reachable(folders, FolderOf(list, "a/b/c"))) << held;
    env.Move("a/b", "gone");
    EXPECT_FALSE(Reachable(folders, FolderOf(list, "a/b/c"))) << held;
    EXPECT_FALSE(Reachable(folders, FolderOf(list, "a/b"))) << held;
    EXPECT_TRUE(Reachable(folders, FolderOf(list, "a"))) << held;
    // For the comparison, a held folder is still the one walked.
    EXPECT_EQ(folders.Reach(FolderOf(list, "a/b/c")).IsOk(), true) << held;
    env.Move("gone", "a/b");
    EXPECT_TRUE(Reachable(folders, FolderOf(list, "a/b/c"))) << held;
  }
}

TEST(VerifiedFolders, InTreeTheBaseAndLinksOnTheRealFileSystem) {
  struct Row {
    const char* name;
    std::function<void(const testing::TempTree& tree, const testing::TempTree& elsewhere)> meanwhile;
    std::set<std::string> unreachable;
  } rows[] = {
      {"untouched", [](const testing::TempTree&, const testing::TempTree&) {}, {}},
      {"the base moved away, another made in its place with the same folders",
       [](const testing::TempTree& tree, const testing::TempTree& elsewhere) {
         ASSERT_EQ(rename(tree.Path("base").c_str(), elsewhere.Path("base").c_str()), 0);
         tree.Write("base/sub/deep/f", "x");
       },
       {"", "sub", "sub/deep"}},
      {"a folder moved out, a link to it in its place",
       [](const testing::TempTree& tree, const testing::TempTree& elsewhere) {
         ASSERT_EQ(rename(tree.Path("base/sub").c_str(), elsewhere.Path("sub").c_str()), 0);
         ASSERT_EQ(symlink(elsewhere.Path("sub").c_str(), tree.Path("base/sub").c_str()), 0);
       },
       {"sub", "sub/deep"}},
      {"a folder moved within the tree",
       [](const testing::TempTree& tree, const testing::TempTree&) {
         ASSERT_EQ(rename(tree.Path("base/sub/deep").c_str(), tree.Path("base/deep").c_str()), 0);
       },
       {"sub/deep"}},
  };
  for (const Row& row : rows) {
    ForEveryWayOfAsking([&](const WayOfAsking& way) {
      const testing::TempTree tree, elsewhere;
      tree.Write("base/sub/deep/f", "x");
      tree.Write("base/f", "x");
      TFilesList list(platform::SystemEnv());
      EXPECT_EQ(testing::WalkAlone(list, tree.Path("base")), 0);
      // With no folder held open since the walk, the check opens its own.
      if (!way.held) list.TakeOpenFolders();
      VerifiedFolders folders(list, tree.Path("base"), way.held ? list.Folders().size() : 1);
      row.meanwhile(tree, elsewhere);
      EXPECT_EQ(Unreachable(folders, way), row.unreachable) << row.name << way.how;
    });
  }
}

}  // namespace
}  // namespace twinspot
