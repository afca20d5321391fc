// Tells whether a folder of the walk still lies in the tree: reached from the base folder
// by the names the walk went by, each level the very folder the walk entered.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"

namespace twinspot {

class FolderReachability {
 public:
  // base: the folder the walk started from, as it was named to it. At most budget
  // folders are held open at once, and one more for a moment while the next level down
  // is opened: by default the walk's own share, which it has given back.
  FolderReachability(const TFilesList& filesList, std::string base, size_t budget);
  FolderReachability(const TFilesList& filesList, std::string base)
      : FolderReachability(filesList, std::move(base), filesList.Budget.WalkFolders()) {}

  // Whether the folder is reached now from the base, level by level, by the walk's names,
  // each level with the identity the walk recorded (where it recorded one). A folder moved
  // out of the tree, or with another folder (or a link) in its place or in the place of a
  // folder above it, is not. Each folder is looked at once; later calls give that answer.
  bool Reachable(uint32_t folder);

 private:
  enum class State : uint8_t { Unknown, Reachable, Unreachable };
  // One level of the way down to the folder looked at last.
  struct Level {
    uint32_t folder;
    platform::FolderHandle handle;
  };

  // Opens the folder from the level above it (the last of opened_, or the base) and checks
  // that it is the walk's; false when it cannot be opened or is another.
  bool OpenNext(uint32_t folder);

  const TFilesList& filesList_;
  const std::string base_;
  const size_t budget_;
  std::vector<State> state_;  // per folder
  // Consecutive levels of the way to the folder looked at last, the deepest at the back;
  // the front is at depth openedFrom_. Folders looked at in a row are mostly near each
  // other, so their ways share levels, and those are not opened again.
  std::deque<Level> opened_;
  size_t openedFrom_ = 0;
  std::vector<uint32_t> way_;  // from the top folder down to the one asked for
};

}  // namespace twinspot
