#include "detect/skip_plan.h"

#include <algorithm>

#include "detect/group_call.h"
#include "support/console_line.h"

namespace twinspot {

SkipPlan::SkipPlan(const std::vector<TFilesListItem>& items, const SizeGroups& groups, bool active)
    : items_(items), groups_(groups), active_(active) {}

void SkipPlan::Plan(uint32_t start, uint32_t end, const std::vector<int32_t>& contentClass) {
  if (!active_) return;
  if (nextSame_.size() < end) {
    nextSame_.resize(groups_.order.size());
    widestAfter_.resize(groups_.order.size());
  }
  lastOfClass_.clear();
  size_t widest = 0;
  for (uint32_t p = end; p-- > start;) {
    const uint32_t item = groups_.order[p];
    const int32_t id = contentClass[item];
    nextSame_[p] = end;
    if (id != kNoClass) {
      auto [last, fresh] = lastOfClass_.try_emplace(id, p);
      if (!fresh) {
        nextSame_[p] = last->second;
        last->second = p;
      }
    }
    widestAfter_[p] = uint32_t(widest);
    widest = std::max(widest, items_[item].SearchRec.Name.size());
  }
}

bool SkipPlan::Skips(uint32_t position, size_t comparingWidth, bool groupFailed) const {
  return active_ && !groupFailed && comparingWidth - 1 + widestAfter_[position] <= kLineWidth;
}

}  // namespace twinspot
