#include "scan/verified_folders.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_env.h"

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
    TFilesList list(platform::SystemEnv());
    list.FileSystem = &env;
    EXPECT_EQ(list.Rescan("/"), 0);
    ASSERT_EQ(list.Items.size(), 1u);
    const TFilesListItem& item = list.Items[0];
    VerifiedFolders folders(list, "/", list.Budget.KeptFolders());
    row.meanwhile(env);
    // Held folders are the ones walked wherever they are now; these are reached again.
    folders.CloseAll();

    const Result<const platform::FolderHandle*> reached = folders.Reach(item.Dir);
    EXPECT_EQ(reached.IsOk() && *reached != nullptr, row.reached) << row.name;
    EXPECT_EQ(reached.Failure(), row.reached ? 0 : kFileNotFound) << row.name;
    platform::FileHandle file;
    EXPECT_EQ(folders.OpenForReading(item, file).Failure(), row.reached ? 0 : kFileNotFound) << row.name;
    static_cast<void>(file.Close());
    EXPECT_EQ(folders.Stat(item).IsOk(), row.reached) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
