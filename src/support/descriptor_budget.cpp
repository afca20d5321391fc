#include "support/descriptor_budget.h"

#include <algorithm>

namespace twinspot {

namespace {

// The standard streams, the report, the terminal for keys and the title, and a file or
// folder opened for a moment: these count even at the smallest limits.
constexpr size_t kReserved = 8;

}  // namespace

DescriptorBudget::DescriptorBudget(size_t limit)
    : walkFolders_(std::clamp<size_t>(limit / 8, 2, 256)),
      keptFolders_(std::clamp<size_t>(limit / 4, 2, 4096)),
      comparisonFiles_(limit / 4 > kReserved + 2 ? limit / 4 - kReserved : 2),
      aheadFolders_(std::min<size_t>({64, limit / 16, comparisonFiles_})) {}

unsigned DescriptorBudget::Workers(unsigned wanted) const {
  return unsigned(std::clamp<size_t>(wanted, 1, std::max<size_t>(comparisonFiles_ / 2, 1)));
}

size_t DescriptorBudget::FoldersPerWorker(unsigned workers) const {
  return std::max<size_t>((keptFolders_ + 1) / std::max(workers, 1u), 2) - 1;
}

}  // namespace twinspot
