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

// What OpenForReading gives for a name that holds another file than the one listed: not
// a failure, and that file is nobody's twin.
inline constexpr ErrorCode kReplacedSinceListed = -1;

// Opens the walk's folder again below its parent (at the top, by base and its name) and
// checks that it is the folder the walk entered: another folder in its place is, for this
// run, the folder gone (kFileNotFound).
ErrorCode OpenWalkedFolder(const TFilesList& filesList, const std::string& base, uint32_t folder,
                           const platform::FolderHandle* parent, platform::FolderHandle& handle);

class VerifiedFolders {
 public:
  // base: the folder the walk started from, as it was named to it. At most budget
  // folders are held open, beginning with those the walk left open; the rest are
  // reached again from their nearest open ancestor.
  VerifiedFolders(TFilesList& filesList, std::string base, size_t budget);
  // Another set over the same walk, holding folders of its own: for another thread.
  VerifiedFolders Another(size_t budget) const { return VerifiedFolders(filesList_, base_, budget); }
  // The folder the walk started from, with a delimiter at its end.
  const std::string& Base() const { return base_; }
  const TFilesList& List() const { return filesList_; }

  // Opens every folder of the walk it does not hold yet, when all of them fit in the
  // budget; from then on the set only reads, and several threads may use it at once.
  // false, and nothing changed, when they do not fit.
  bool HoldAll();
  // Whether HoldAll has held every folder of the walk: the set then only reads.
  bool HoldsAll() const { return !unreachable_.empty(); }
  // Closes every folder held, while other sets hold the folders' share of descriptors;
  // those needed later are reached again from the base.
  void CloseAll();

  // The open folder, or null when a folder on the way is gone or is no longer the one
  // walked (error tells why). Valid until the next call.
  const platform::FolderHandle* Reach(uint32_t folder, ErrorCode& error);

  // Opens the item's file, checked to be the very file listed (kReplacedSinceListed when
  // another file holds its name now); opened gets its state as it was opened.
  [[nodiscard]] ErrorCode OpenForReading(const TFilesListItem& item, platform::FileHandle& file, FileStatus& opened);
  // The code of the failure when the item's folder or the item itself cannot be reached.
  [[nodiscard]] ErrorCode Stat(const TFilesListItem& item, FileStatus& status);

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
