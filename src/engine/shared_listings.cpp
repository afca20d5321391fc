/*
 * Marks members listed under one device and inode by sorting the identities and comparing
 * neighbours.
 */
#include "engine/shared_listings.h"

#include <algorithm>

namespace twinspot {

void SharedListings::Find(const TFilesList& list, const std::vector<const TFilesListItem*>& members) {
  shared_.assign(members.size(), false);
  byIdentity_.clear();
  for (uint32_t member = 0; member < members.size(); ++member) {
    const FileIdentity id = list.Identity(*members[member]);
    // A default identity is left out; counted, it would make unrelated members look shared.
    if (id != FileIdentity{}) byIdentity_.emplace_back(id.Device, id.Inode, member);
  }
  std::sort(byIdentity_.begin(), byIdentity_.end());
  for (size_t k = 1; k < byIdentity_.size(); ++k) {
    const auto& [device, inode, member] = byIdentity_[k];
    const auto& [deviceBefore, inodeBefore, memberBefore] = byIdentity_[k - 1];
    // Marking both sides covers longer runs: three alike are marked by two adjacent pairs.
    if (device == deviceBefore && inode == inodeBefore) shared_[member] = shared_[memberBefore] = true;
  }
}

}  // namespace twinspot
