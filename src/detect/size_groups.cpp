#include "detect/size_groups.h"

#include <algorithm>

namespace twinspot {

SizeGroups::SizeGroups(const TFilesListItems& items) : positionOf(items.size(), kNone) {
  size_t sized = 0;
  for (const TFilesListItem& item : items) sized += item.Size != 0;
  order.reserve(sized);
  for (uint32_t i = 0; i < items.size(); ++i)
    if (items[i].Size != 0) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const uint64_t sa = items[a].Size, sb = items[b].Size;
    return sa != sb ? sa < sb : a < b;
  });
  runEnd.resize(order.size());
  for (size_t start = 0; start < order.size();) {
    size_t end = start + 1;
    while (end < order.size() && items[order[end]].Size == items[order[start]].Size) ++end;
    for (size_t p = start; p < end; ++p) {
      positionOf[order[p]] = uint32_t(p);
      runEnd[p] = uint32_t(end);
    }
    start = end;
  }
}

}  // namespace twinspot
