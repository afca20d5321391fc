/*
 * Keeps names, classes and errors in arrays by position in groups.order, so that the members of a
 * group lie side by side. The constructor lays out the names, Settled fills in one group at a
 * time, and ReleaseIntoClassesByItem turns positions back into item indexes at the end, emptying
 * the layout.
 */
#include "detect/group_layout.h"

#include <new>

#include "detect/group_call.h"

namespace twinspot {

GroupLayout::GroupLayout(const TFilesListItems& items, const SizeGroups& groups, std::string_view names)
    : groups_(groups),
      names_(names),
      classOf_(groups.order.size(), kNoClass),
      failed_(groups.order.size(), false),
      nextSame_(groups.order.size(), 0) {
  // Where the names begin in them is kept in 32 bits: over 4 GiB of names, beyond any
  // tree the file list can hold in memory, is the memory running out.
  if (names.size() > UINT32_MAX) throw std::bad_alloc();
  nameStart_.reserve(groups.order.size() + 1);
  for (uint32_t item : groups.order) nameStart_.push_back(uint32_t(items[item].NameText - names.data()));
  nameStart_.push_back(uint32_t(names.size()));
}

void GroupLayout::Settled(uint32_t start, uint32_t end, const std::vector<int32_t>& groupClasses,
                          const std::vector<ErrorCode>& groupErrors) {
  lastOfClass_.clear();
  // Going backwards, the map holds the nearest later position of each class: classes 5, none, 5 at
  // positions 10 to 12 give nextSame_ 12, 13, 13, where 13 is end and means no further twin.
  for (uint32_t p = end; p-- > start;) {
    const int32_t id = classOf_[p] = groupClasses[p - start];
    if (groupErrors[p - start] != 0) {
      failed_[p] = true;
      errors_[p] = groupErrors[p - start];
    }
    nextSame_[p] = end;
    if (id == kNoClass) continue;
    auto [last, fresh] = lastOfClass_.try_emplace(id, p);
    if (!fresh) {
      nextSame_[p] = last->second;
      last->second = p;
    }
  }
}

std::vector<int32_t> GroupLayout::ReleaseIntoClassesByItem(size_t items) {
  // Freed before byItem is allocated, which keeps the peak of memory down.
  names_ = {};
  std::vector<uint32_t>().swap(nameStart_);
  std::vector<uint32_t>().swap(nextSame_);
  std::vector<int32_t> byItem(items, kNoClass);
  for (uint32_t p = 0; p < classOf_.size(); ++p) byItem[groups_.order[p]] = classOf_[p];
  std::vector<int32_t>().swap(classOf_);
  return byItem;
}

}  // namespace twinspot
