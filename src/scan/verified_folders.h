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
  // Another set over the same walk, holding folders of its own: for another thread.
  VerifiedFolders Another(size_t budget) const { return VerifiedFolders(filesList_, base_, budget); }

  // Opens every folder of the walk it does not hold yet, when all of them fit in the
  // budget; from then on the set only reads, and several threads may use it at once.
  // false, and nothing changed, when they do not fit.
  bool HoldAll();

  // The open folder, or null when a folder on the way is gone or is no longer the one
  // walked (error tells why). Valid until the next call.
  const platform::FolderHandle* Reach(uint32_t folder, ErrorCode& error);

  [[nodiscard]] ErrorCode OpenForReading(const TFilesListItem& item, platform::FileHandle& file);
  // false when the item's folder or the item itself cannot be reached.
  bool Stat(const TFilesListItem& item, FileStatus& status);
  bool Delete(const TFilesListItem& item);

 private:
  VerifiedFolders(const TFilesList& filesList, std::string base, size_t budget);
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
  // After HoldAll: why each folder not held could not be opened.
  std::vector<ErrorCode> unreachable_;
};

}  // namespace twinspot
