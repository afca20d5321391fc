// Which members of a size group were listed with the identity of another member: two
// names of one file (hard links, compared as any two files are), or names listed while
// they were being renamed or exchanged, when each was looked at by name just as it held
// the other's file.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "scan/files_list.h"

namespace twinspot {

class SharedListings {
 public:
  // For the members of one group; the room is kept for the next.
  void Find(const TFilesList& list, const std::vector<const TFilesListItem*>& members);
  bool Shared(uint32_t member) const { return shared_[member]; }

 private:
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> byIdentity_;  // device, inode, member
  std::vector<bool> shared_;
};

}  // namespace twinspot
