// The walk most tests need: within the budget a run makes of the descriptors the list's
// file system allows, no threads ahead, no progress.
#pragma once

#include <string>

#include "scan/files_list.h"
#include "scan/tree_walk.h"

namespace twinspot::testing {

inline DescriptorBudget BudgetOf(const TFilesList& list) {
  return DescriptorBudget(list.FileSystem().DescriptorLimit());
}

inline Status WalkAlone(TFilesList& list, const std::string& base) {
  return TreeWalk(WalkSettings{BudgetOf(list), nullptr, {}}).Fill(list, base);
}

}  // namespace twinspot::testing
