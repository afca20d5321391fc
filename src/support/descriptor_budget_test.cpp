#include "support/descriptor_budget.h"

#include <gtest/gtest.h>

namespace twinspot {
namespace {

// The walk holds its own folders, those opened ahead and the kept ones; the comparison
// holds the kept ones (one more for a moment) and its files; the deletions the folders
// still kept and what each deletion holds. Either, with what the run
// holds besides, stays within the limit at every limit from the smallest that has room
// for the least of each share, and the kept folders shared by any number of workers
// take no more than one set holds, with a folder always free of their leases.
TEST(DescriptorBudget, EveryPhaseStaysWithinTheLimit) {
  constexpr size_t kSmallest = DescriptorBudget::kReserved + 6;
  for (size_t limit = kSmallest; limit <= (size_t(1) << 21); limit += 1 + limit / 512) {
    const DescriptorBudget budget(limit);
    const size_t walk = budget.WalkFolders() + budget.AheadFolders() + budget.KeptFolders();
    const size_t comparison = budget.KeptFolders() + 1 + budget.ComparisonFiles();
    ASSERT_LE(walk + DescriptorBudget::kReserved, limit) << "the walk at limit " << limit;
    ASSERT_LE(comparison + DescriptorBudget::kReserved, limit) << "the comparison at limit " << limit;
    ASSERT_LE(budget.AheadFolders(), budget.ComparisonFiles()) << "limit " << limit;
    // The deletions: the folders still kept, two for a moment while the next level down
    // is opened, a holding place (its folder and its own), the entry and its twin.
    const size_t deletions = budget.DeletionFolders() + 2 + 4;
    ASSERT_LE(deletions + DescriptorBudget::kReserved, limit) << "the deletions at limit " << limit;
    for (unsigned wanted : {1u, 2u, 3u, 8u, 64u, 1000u}) {
      const unsigned workers = budget.Workers(wanted);
      ASSERT_LE(workers * 2, budget.ComparisonFiles()) << "limit " << limit << ", " << wanted << " workers wanted";
      ASSERT_LE(budget.SharedFolders(workers) + workers, budget.KeptFolders() + 1)
          << "limit " << limit << ", " << workers << " workers";
      ASSERT_GT(budget.SharedFolders(workers), workers) << "limit " << limit << ", " << workers << " workers";
    }
  }
}

}  // namespace
}  // namespace twinspot
