/*
 * Walks a small tree, changes it behind the walk's back, and checks which recorded folders
 * FolderReachability still reaches. Expected results are sets of relative folder texts, the empty
 * text being the base itself. Most tree changes run on the fake file system, where open handles
 * can be limited; moving the base and putting a link in a folder's place run on the real one. Both
 * tables are asked in walk order and in reverse, so an answer that leaned on an earlier call would
 * show.
 */
#include "output/folder_reachability.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "fake_env.h"
#include "temp_tree.h"

namespace twinspot {
namespace {

// Also checks that the handle is open exactly when Reach succeeds, so a failure part of the way
// down may not hand back a folder above the one asked for.
bool Reachable(FolderReachability& reachability, uint32_t folder) {
  platform::FolderHandle handle;
  const ErrorCode error = reachability.Reach(folder, handle).Code();
  EXPECT_EQ(handle.IsOpen(), error == 0);
  return error == 0;
}

// The folders of the walk that are no longer reached, by their relative text, asked in
// walk order or the reverse.
std::set<std::string> Unreachable(const TFilesList& list, const std::string& base, bool reversed) {
  // One object serves all the folders, so anything it kept from one call could spoil the next.
  FolderReachability reachability(list, base);
  std::set<std::string> unreachable;
  for (uint32_t k = 0; k < list.Folders.size(); ++k) {
    // With four folders, k = 0 asks for folder 3 and k = 3 for folder 0.
    const uint32_t folder = reversed ? uint32_t(list.Folders.size() - 1 - k) : k;
    if (Reachable(reachability, folder)) continue;
    std::string text;
    list.AppendRelativeDir(text, folder);
    unreachable.insert(text);
  }
  return unreachable;
}

// Runs the check once for each order, with a suffix that tells in a failure message which order it
// was.
template <typename Check>
void ForEveryWayOfAsking(const Check& check) {
  for (bool reversed : {false, true}) check(reversed, reversed ? " (reversed)" : "");
}

// Looks the text up in the walk's own records, not on the file system, so a folder is still found
// here after it was moved away.
uint32_t FolderOf(const TFilesList& list, const std::string& relative) {
  for (uint32_t folder = 0; folder < list.Folders.size(); ++folder) {
    std::string text;
    list.AppendRelativeDir(text, folder);
    if (text == relative) return folder;
  }
  ADD_FAILURE() << relative << " is not a folder of the walk";
  return 0;
}

// Each row lists the changed folder and the folders below it; a folder left out of the set must
// still be reached, such as "a/x" when only "a/b" is gone.
TEST(FolderReachability, MovedOrReplacedFoldersAndAllBelowThemAreOutOfTheTree) {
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
         // The new folders bear the same names, so only the identity recorded by the walk can tell
         // them from the old ones.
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
    ForEveryWayOfAsking([&](bool reversed, const std::string& how) {
      testing::FakeEnv env;
      make(env);
      TFilesList list(platform::SystemEnv());
      // Set before the scan, so that the walk records the folders of the fake tree and Reach later
      // opens them there.
      list.FileSystem = &env;
      EXPECT_EQ(list.Rescan("/"), 0);
      // Comes after the walk, so the list still describes the tree as it was. Each order gets a
      // fresh environment, since the change would otherwise be made twice.
      row.meanwhile(env);
      // Two folders for a moment, while the next level down is opened.
      env.LimitOpenHandles(env.OpenHandles() + 2);
      EXPECT_EQ(Unreachable(list, "/", reversed), row.unreachable) << row.name << how;
    });
  }
}

// Each answer is that of its moment: a folder reached once and moved out of the tree
// since is not reached, and one put back is reached again.
TEST(FolderReachability, TheAnswerIsThatOfTheMoment) {
  testing::FakeEnv env;
  env.AddFile("a/b/c/f", "x");
  TFilesList list(platform::SystemEnv());
  list.FileSystem = &env;
  EXPECT_EQ(list.Rescan("/"), 0);
  FolderReachability reachability(list, "/");
  EXPECT_TRUE(Reachable(reachability, FolderOf(list, "a/b/c")));
  env.Move("a/b", "gone");
  // The list has not been scanned again, so "a/b/c" is still looked for under "a", where "b" is
  // now missing.
  EXPECT_FALSE(Reachable(reachability, FolderOf(list, "a/b/c")));
  EXPECT_FALSE(Reachable(reachability, FolderOf(list, "a/b")));
  EXPECT_TRUE(Reachable(reachability, FolderOf(list, "a")));
  env.Move("gone", "a/b");
  EXPECT_TRUE(Reachable(reachability, FolderOf(list, "a/b/c")));
}

TEST(FolderReachability, TheBaseAndLinksOnTheRealFileSystem) {
  struct Row {
    const char* name;
    std::function<void(const testing::TempTree& tree, const testing::TempTree& elsewhere)> meanwhile;
    std::set<std::string> unreachable;
  } rows[] = {
      {"untouched", [](const testing::TempTree&, const testing::TempTree&) {}, {}},
      {"the base moved away, another made in its place with the same folders",
       [](const testing::TempTree& tree, const testing::TempTree& elsewhere) {
         // Renaming keeps the old folder's identity and takes it elsewhere, while the write below
         // makes new folders under the old names. Even the base is then out, though its path
         // exists.
         ASSERT_EQ(rename(tree.Path("base").c_str(), elsewhere.Path("base").c_str()), 0);
         tree.Write("base/sub/deep/f", "x");
       },
       {"", "sub", "sub/deep"}},
      {"a folder moved out, a link to it in its place",
       [](const testing::TempTree& tree, const testing::TempTree& elsewhere) {
         ASSERT_EQ(rename(tree.Path("base/sub").c_str(), elsewhere.Path("sub").c_str()), 0);
         // The link leads to the very folder the walk entered, yet the folder counts as out,
         // because a link now stands in its place.
         ASSERT_EQ(symlink(elsewhere.Path("sub").c_str(), tree.Path("base/sub").c_str()), 0);
       },
       {"sub", "sub/deep"}},
      {"a folder moved within the tree",
       [](const testing::TempTree& tree, const testing::TempTree&) {
         // The folder is still inside the base, but not under the names the walk went by, so it is
         // out while "sub" stays reachable.
         ASSERT_EQ(rename(tree.Path("base/sub/deep").c_str(), tree.Path("base/deep").c_str()), 0);
       },
       {"sub/deep"}},
  };
  for (const Row& row : rows) {
    ForEveryWayOfAsking([&](bool reversed, const std::string& how) {
      const testing::TempTree tree, elsewhere;
      tree.Write("base/sub/deep/f", "x");
      tree.Write("base/f", "x");
      TFilesList list(platform::SystemEnv());
      EXPECT_EQ(list.Rescan(tree.Path("base")), 0);
      // No folder held open since the walk: the check opens its own.
      list.TakeOpenFolders();
      row.meanwhile(tree, elsewhere);
      EXPECT_EQ(Unreachable(list, tree.Path("base"), reversed), row.unreachable) << row.name << how;
    });
  }
}

}  // namespace
}  // namespace twinspot
