#include "pass/fast_rows.h"

namespace twinspot {

FastRows::FastRows(const SizeGroups& groups) : entries_(groups.positionOf.size(), 0) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint32_t position = groups.positionOf[i];
    if (position == SizeGroups::kNone || position + 1 == groups.runEnd[position]) entries_[i] = 1;
  }
}

uint32_t FastRows::Stretch(uint32_t first, size_t room, size_t& bytes) const {
  bytes = 0;
  uint32_t end = first;
  for (; end < entries_.size() && entries_[end] != 0; ++end) {
    const size_t more = entries_[end] - 1;
    if (bytes + more >= room) break;
    bytes += more;
  }
  return end;
}

}  // namespace twinspot
