#include "pass/size_groups.h"

#include <array>
#include <utility>

namespace twinspot {

namespace {

// A digit of the sizes, sorted on in one pass: its counts fit in the cache.
constexpr unsigned kDigitBits = 11;
constexpr uint64_t kDigitMask = (uint64_t(1) << kDigitBits) - 1;

}  // namespace

SizeGroups::SizeGroups(const TFilesListItems& items) : positionOf(items.size(), kNone) {
  uint64_t anyBit = 0, everyBit = ~uint64_t(0);
  size_t sized = 0;
  for (const TFilesListItem& item : items) {
    if (item.Size == 0) continue;
    ++sized;
    anyBit |= item.Size;
    everyBit &= item.Size;
  }
  order.reserve(sized);
  for (uint32_t i = 0; i < items.size(); ++i)
    if (items[i].Size != 0) order.push_back(i);
  // A radix sort, lowest digit first: each pass keeps the order of the one before, so
  // files of one size stay in list order. A digit that all sizes share needs no pass,
  // which leaves a tree of small files two. The passes go back and forth between order
  // and runEnd, which is filled after them.
  runEnd.resize(order.size());
  const uint64_t varying = anyBit & ~everyBit;
  std::array<uint32_t, kDigitMask + 1> counts;
  for (unsigned shift = 0; shift < 64; shift += kDigitBits) {
    if (((varying >> shift) & kDigitMask) == 0) continue;
    counts.fill(0);
    for (const TFilesListItem& item : items)
      if (item.Size != 0) ++counts[(item.Size >> shift) & kDigitMask];
    uint32_t next = 0;
    for (uint32_t& count : counts) next += std::exchange(count, next);
    for (const uint32_t item : order) runEnd[counts[(items[item].Size >> shift) & kDigitMask]++] = item;
    order.swap(runEnd);
  }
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
