#include "pass/group_layout.h"

#include "engine/group_call.h"

namespace twinspot {

GroupLayout::GroupLayout(const TFilesListItems& items, const SizeGroups& groups, std::string_view names)
    : groups_(groups),
      names_(names),
      failed_(groups.order.size(), false),
      // Until its group is compared, and for ever in a group of one, a member has no twin.
      nextSame_(groups.runEnd) {
  nameStart_.reserve(groups.order.size() + 1);
  for (uint32_t item : groups.order) nameStart_.push_back(items[item].NameOffset);
  nameStart_.push_back(uint32_t(names.size()));
}

void GroupLayout::LayOut(uint32_t start, uint32_t end, const std::vector<int32_t>& groupClasses,
                          const std::vector<Status>& groupErrors) {
  lastOfClass_.clear();
  for (uint32_t p = end; p-- > start;) {
    const int32_t id = groupClasses[p - start];
    if (!groupErrors[p - start].IsOk()) {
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
  names_ = {};
  std::vector<uint32_t>().swap(nameStart_);
  // Made once the room above is given back: during the pass the classes are the chains.
  std::vector<int32_t> byItem(items, kNoClass);
  // Each class's members are followed from its first, once; the first, in list order
  // within its group, is the file that names the class.
  for (uint32_t p = 0; p < nextSame_.size(); ++p) {
    const uint32_t end = groups_.runEnd[p];
    if (nextSame_[p] == end || byItem[groups_.order[p]] != kNoClass) continue;
    const int32_t name = int32_t(groups_.order[p]);
    for (uint32_t member = p; member != end; member = nextSame_[member]) byItem[groups_.order[member]] = name;
  }
  std::vector<uint32_t>().swap(nextSame_);
  return byItem;
}

}  // namespace twinspot
