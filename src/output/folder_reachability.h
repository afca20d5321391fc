// Reaches a folder of the walk afresh from the base folder, by the names the walk went by,
// each level the very folder the walk entered: a folder moved out of the tree, or with
// another folder (or a link) in its place or in the place of a folder above it, is not
// reached. Nothing is kept from one call to the next, so each answer is that of its moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"

namespace twinspot {

class FolderReachability {
 public:
  // base: the folder the walk started from, as it was named to it.
  FolderReachability(const TFilesList& filesList, std::string base);

  // Opens the folder as reached now from the base, level by level, each level with the
  // identity the walk recorded (where it recorded one); kFileNotFound where a level is not
  // the walk's, else the failure of the level that failed. Two folders are open at once at
  // most, for a moment.
  Status Reach(uint32_t folder, platform::FolderHandle& handle);

 private:
  const TFilesList& filesList_;
  const std::string base_;
  std::vector<uint32_t> way_;  // from the folder up to the top one
};

}  // namespace twinspot
