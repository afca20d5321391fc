// On a terminal wide enough, each pair's "Comparing " piece is covered by the progress
// piece after it, and that by the next: between two pairs that print a line, nothing of
// A's pairs would reach the screen. So only those pairs are visited: a group of n
// different files costs n, not n squared.
#pragma once

#include <cstdint>
#include <vector>

#include "pass/group_layout.h"
#include "pass/size_groups.h"

namespace twinspot {

class SkipPlan {
 public:
  // active: the output is a terminal that leaves covered pieces out.
  SkipPlan(const GroupLayout& layout, const SizeGroups& groups, bool active);

  // For the group at order positions [start, end), once it is laid out.
  void Plan(uint32_t start, uint32_t end);
  // Whether the partners of A at position may be skipped, its "Comparing " piece being
  // comparingWidth wide, when no member of its group failed.
  bool Skips(uint32_t position, size_t comparingWidth, bool groupFailed) const;
  // The partner to visit after partner, for A at position.
  uint32_t NextPartner(uint32_t position, uint32_t partner) const {
    return layout_.NextSame(position) > partner ? layout_.NextSame(position) : layout_.NextSame(partner);
  }

 private:
  const GroupLayout& layout_;
  const SizeGroups& groups_;
  const bool active_;
  std::vector<uint32_t> widestAfter_;  // for each position: the longest name after it
};

}  // namespace twinspot
