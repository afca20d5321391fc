/*
 * Seeds the row table from the size groups.
 */
#include "pass/fast_rows.h"

namespace twinspot {

FastRows::FastRows(const SizeGroups& groups)
    : entries_(groups.positionOf.size(), 0), withPairs_(groups.positionOf.size(), false) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint32_t position = groups.positionOf[i];
    // kNone is tested first, being no index into runEnd; 1 stands for zero bytes, 0 for not noted.
    if (position == SizeGroups::kNone || position + 1 == groups.runEnd[position]) entries_[i] = 1;
  }
}

}  // namespace twinspot
