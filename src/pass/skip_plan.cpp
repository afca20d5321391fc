/*
 * Plan stores, for each position of a group, the longest name after it, and Skips tests that worst
 * case against the line width; an active plan needs Plan before Skips.
 */
#include "pass/skip_plan.h"

#include <algorithm>

#include "support/console_line.h"

namespace twinspot {

SkipPlan::SkipPlan(const GroupLayout& layout, const SizeGroups& groups, bool active)
    : layout_(layout), groups_(groups), active_(active) {}

void SkipPlan::Plan(uint32_t start, uint32_t end) {
  if (!active_) return;
  if (widestAfter_.size() < end) widestAfter_.resize(groups_.order.size());
  size_t widest = 0;
  // Going backwards, p gets the maximum before its own name joins it: lengths 4, 9, 6 give 9, 6,
  // 0.
  for (uint32_t p = end; p-- > start;) {
    widestAfter_[p] = uint32_t(widest);
    widest = std::max(widest, layout_.Name(p).size());
  }
}

bool SkipPlan::Skips(uint32_t position, size_t comparingWidth, bool groupFailed) const {
  return active_ && !groupFailed && comparingWidth - 1 + widestAfter_[position] <= kLineWidth;
}

}  // namespace twinspot
