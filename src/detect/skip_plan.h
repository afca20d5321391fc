// On a terminal wide enough, each pair's "Comparing " piece is covered by the progress
// piece after it, and that by the next: between two pairs that print a line, nothing of
// A's pairs would reach the screen. So only those pairs are visited: a group of n
// different files costs n, not n squared.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "detect/size_groups.h"
#include "scan/files_list.h"

namespace twinspot {

class SkipPlan {
 public:
  // active: the output is a terminal that leaves covered pieces out.
  SkipPlan(const std::vector<TFilesListItem>& items, const SizeGroups& groups, bool active);

  // For the group at order positions [start, end), once its classes are known.
  void Plan(uint32_t start, uint32_t end, const std::vector<int32_t>& contentClass);
  // Whether the partners of A at position may be skipped, its "Comparing " piece being
  // comparingWidth wide, when no member of its group failed.
  bool Skips(uint32_t position, size_t comparingWidth, bool groupFailed) const;
  // The partner to visit after partner, for A at position.
  uint32_t NextPartner(uint32_t position, uint32_t partner) const {
    return nextSame_[position] > partner ? nextSame_[position] : nextSame_[partner];
  }

 private:
  const std::vector<TFilesListItem>& items_;
  const SizeGroups& groups_;
  const bool active_;
  // For each position of the group: the next one of its content class (the group's end
  // if none), and the longest name after it.
  std::vector<uint32_t> nextSame_, widestAfter_;
  std::unordered_map<int32_t, uint32_t> lastOfClass_;
};

}  // namespace twinspot
