// Reaches the listed files again after the walk, through folder handles opened one level
// at a time from the base, each checked to be the very folder the walk entered. A folder
// swapped for a link or for another folder since the walk is never gone through, so no
// file outside the tree is ever opened, stat'ed or deleted in the tree's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"

namespace twinspot {

class VerifiedFolders {
 public:
  // base: the folder the walk started from, as it was named to it. At most budget
  // folders are held open, beginning with those the walk left open; the rest are
  // reached again from their nearest open ancestor.
  VerifiedFolders(TFilesList& filesList, std::string base, size_t budget = OpenFolderBudget());

  // The open folder, or null when a folder on the way is gone or is no longer the one
  // walked (error tells why). Valid until the next call.
  const platform::FolderHandle* Reach(uint32_t folder, ErrorCode& error);

  [[nodiscard]] ErrorCode OpenForReading(const TFilesListItem& item, platform::FileHandle& file);
  // false when the item's folder or the item itself cannot be reached.
  bool Stat(const TFilesListItem& item, FileStatus& status);
  bool Delete(const TFilesListItem& item);

 private:
  struct Slot {
    uint32_t folder = kNone;
    platform::FolderHandle handle;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  ErrorCode Open(uint32_t folder, platform::FolderHandle& handle) const;
  void Keep(uint32_t folder, platform::FolderHandle handle);

  const TFilesList& filesList_;
  const std::string base_;
  std::vector<uint32_t> slotOf_;  // per folder: its slot, or kNone
  std::vector<Slot> slots_;
  size_t nextVictim_ = 0;
  std::vector<uint32_t> way_;  // folders still to open on the way down
};

}  // namespace twinspot
