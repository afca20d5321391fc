/*
 * Walks a temporary tree into a list and finds items by rebuilding each one's relative path until
 * one matches.
 */
#include "listed_tree.h"

#include <gtest/gtest.h>

#include "status_testing.h"
#include "walked_list.h"

namespace twinspot::testing {

void ListedTree::Scan() {
  // Dropped before the walk changes the list they were built from.
  folders_.reset();
  EXPECT_EQ(testing::WalkAlone(list_, tree_.Root()), 0);
  folders_ = std::make_unique<VerifiedFolders>(list_, tree_.Root(), testing::BudgetOf(list_).KeptFolders());
}

const TFilesListItem& ListedTree::Item(const std::string& relative) const {
  std::string path;
  for (const TFilesListItem& item : list_.Items()) {
    path.clear();
    list_.AppendRelativePath(path, item);
    if (path == relative) return item;
  }
  ADD_FAILURE() << relative << " is not listed";
  // Static, so the reference returned outlives the call.
  static const TFilesListItem kNone{0, 0, kNoIdentity, 0, 0};
  return kNone;
}

}  // namespace twinspot::testing
