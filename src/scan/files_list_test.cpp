#include "scan/files_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_env.h"
#include "support/worker_pool.h"

namespace twinspot {
namespace {

TSearchRec File(const std::string& name, uint64_t size, FileIdentity id) {
  TSearchRec entry;
  entry.Name = name;
  entry.Size = size;
  entry.Id = id;
  entry.Kind = EntryKind::File;
  return entry;
}

// Names laid in the pass's order: only where they are kept changes, and a name, the
// device an item keeps beside the list, its folder's device and the total stay its own.
TEST(FilesList, NamesLaidInOrderKeepEachItemsNameAndIdentity) {
  struct Row {
    const char* name;
    std::vector<uint32_t> order;
  } rows[] = {
      {"none first", {}},
      {"some first, backwards", {3, 1}},
      {"all, as listed", {0, 1, 2, 3}},
      {"the one of its own device alone", {1}},
  };
  for (const Row& row : rows) {
    testing::FakeEnv env;
    TFilesList list(env);
    const Result<uint32_t> folder =
        list.AddFolder(TFolder{TFolder::kNoParent, "", 0, FileIdentity{7, 1}, 0, false, true, {}});
    ASSERT_TRUE(folder.IsOk());
    const std::vector<TSearchRec> files = {File("alpha", 1, {7, 10}), File("b", 2, {9, 11}),
                                           File("gamma", 3, {}), File("delta", 4, {7, 13})};
    for (const TSearchRec& file : files) ASSERT_TRUE(list.AddFile(*folder, file).IsOk());
    const std::vector<FileIdentity> identities = {{7, 10}, {9, 11}, {}, {7, 13}};

    WorkerPool pool(env, 0);
    const std::string_view laid = list.LayNamesInOrder(row.order, pool);
    std::string expected;
    for (uint32_t i : row.order) {
      EXPECT_EQ(list.Items()[i].NameOffset, expected.size()) << row.name;
      expected.append(files[i].Name).push_back('\0');
    }
    EXPECT_EQ(laid, expected) << row.name;
    for (uint32_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(list.NameOf(list.Items()[i]), files[i].Name) << row.name << ", item " << i;
      EXPECT_EQ(list.Identity(list.Items()[i]), identities[i]) << row.name << ", item " << i;
    }
    EXPECT_EQ(list.TotalSize(), 10u) << row.name;
  }
}

// Names laid over many pieces, shared by threads: each lands whole in its place, those in
// the order first and one after another, the others after them.
TEST(FilesList, NamesLaidInOrderOnThreadsLandEachInItsPlace) {
  testing::FakeEnv env;
  TFilesList list(env);
  const Result<uint32_t> folder =
      list.AddFolder(TFolder{TFolder::kNoParent, "", 0, FileIdentity{7, 1}, 0, false, true, {}});
  ASSERT_TRUE(folder.IsOk());
  constexpr uint32_t kFiles = 20000;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kFiles; ++i) {
    names.push_back("f" + std::to_string(i) + std::string(i % 13, 'x'));
    ASSERT_TRUE(list.AddFile(*folder, File(names.back(), 1, {7, 10 + i})).IsOk());
  }
  // Every item but each third, backwards.
  std::vector<uint32_t> order;
  for (uint32_t i = kFiles; i-- > 0;)
    if (i % 3 != 0) order.push_back(i);
  WorkerPool pool(env, 3);
  const std::string_view laid = list.LayNamesInOrder(order, pool);
  std::string expected;
  for (uint32_t i : order) {
    ASSERT_EQ(list.Items()[i].NameOffset, expected.size()) << "item " << i;
    expected.append(names[i]).push_back('\0');
  }
  EXPECT_TRUE(laid == expected);
  for (uint32_t i = 0; i < kFiles; ++i) {
    ASSERT_EQ(list.NameOf(list.Items()[i]), names[i]) << "item " << i;
    if (i % 3 == 0) {
      EXPECT_GE(list.Items()[i].NameOffset, expected.size()) << "item " << i;
    }
  }
}

}  // namespace
}  // namespace twinspot
