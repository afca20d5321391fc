// The listed files of equal, non-zero size side by side, in list order within each size:
// a file's later partners are the rest of its run, found without a look at any other.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/files_list.h"

namespace twinspot {

struct SizeGroups {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> order;       // items by size, then in list order
  std::vector<uint32_t> positionOf;  // of each item in order, or kNone
  std::vector<uint32_t> runEnd;      // for each position, where its run ends

  explicit SizeGroups(const TFilesListItems& items);
  bool StartsRun(uint32_t position) const { return position == 0 || runEnd[position - 1] == position; }
  // Appends the items at positions [start, end) to files.
  void MembersOf(const TFilesListItems& items, uint32_t start, uint32_t end,
                 std::vector<const TFilesListItem*>& files) const {
    for (uint32_t p = start; p < end; ++p) files.push_back(&items[order[p]]);
  }
};

}  // namespace twinspot
