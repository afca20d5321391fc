#include "support/descriptor_budget.h"

#include <algorithm>

namespace twinspot {

DescriptorBudget::DescriptorBudget(size_t limit)
    : walkFolders_(std::clamp<size_t>(limit / 8, 2, 256)),
      comparisonFiles_(limit / 4 > kReserved + 2 ? limit / 4 - kReserved : 2),
      // A wide tree (mixed-5: 844 folders in its base) keeps eight threads listing ahead
      // only with a few hundred folders: with 64 its walk took 0.058 s, with 256 0.045.
      aheadFolders_(std::min<size_t>({256, limit / 16, comparisonFiles_})) {
  // Every folder kept saves reopening the way down to it for each of its files (and the
  // workers share one set when all fit), so the kept folders take half of what the walk
  // or the comparison leave over: the other half stays for what the run opens besides.
  const size_t taken = kReserved + 1 + std::max(walkFolders_ + aheadFolders_, comparisonFiles_);
  keptFolders_ = std::max(limit / 4, limit > taken ? (limit - taken) / 2 : 0);
  keptFolders_ = std::max<size_t>(keptFolders_, 2);
}

size_t DescriptorBudget::DeletionFolders() const {
  // What a deletion holds, and one folder more for a moment than the comparison: the
  // level it stands on while it opens the next, where neither is kept.
  constexpr size_t kDeletionHolds = 4 + 1;
  const size_t room = keptFolders_ + comparisonFiles_;
  return std::min(keptFolders_, room > kDeletionHolds ? room - kDeletionHolds : 0);
}

unsigned DescriptorBudget::Workers(unsigned wanted) const {
  return unsigned(std::clamp<size_t>(wanted, 1, std::max<size_t>(comparisonFiles_ / 2, 1)));
}

size_t DescriptorBudget::SharedFolders(unsigned workers) const {
  return keptFolders_ + 1 - std::clamp<size_t>(workers, 1, keptFolders_);
}

}  // namespace twinspot
