// The walked tree, reached again after the walk: its folders opened one level at a time
// from the base, each checked to be the very folder the walk entered, and kept open as the
// budget allows. A folder swapped for a link or for another folder since the walk is
// never gone through, so no file outside the tree is ever opened, stat'ed or deleted in
// the tree's name. The comparison asks for a folder as it was opened (a held folder is
// the one walked, wherever it is now); the deletions ask for it as it is reached from the
// base at that moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/status.h"
#include "scan/files_list.h"

namespace twinspot {

// What OpenForReading gives for a name that holds another file than the one listed: not
// a failure, and that file is nobody's twin.
inline constexpr ErrorCode kReplacedSinceListed = -1;

class VerifiedFolders {
 public:
  // base: the folder the walk started from, as it was named to it. At most budget
  // folders are held open, beginning with those the walk left open; the rest are
  // reached again from their nearest open ancestor.
  VerifiedFolders(TFilesList& filesList, std::string base, size_t budget);
  // Another set over the same walk, holding folders of its own: for another thread.
  VerifiedFolders Another(size_t budget) const { return VerifiedFolders(filesList_, base_, budget); }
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
  // Holds no more than folders from now on, closing those beyond; with none, only
  // ReachInTree and OpenInTree may be asked, and they hold nothing.
  void HoldAtMost(size_t folders);

  // The folder open, the very one walked (wherever it is now), or the failure when a
  // folder on the way is gone or is no longer the one walked (kFileNotFound). Valid until
  // the next call.
  Result<const platform::FolderHandle*> Reach(uint32_t folder);
  // The folder as it is reached now from the base, by the names the walk went by: each
  // level looked up afresh in the level above and found to be the very folder the walk
  // entered (where the walk could tell its identity and its file system keeps it; else
  // the level is opened again by its name). A folder moved out of the tree, or with
  // another folder or a link in its place or in the place of one above it, is not
  // reached (kFileNotFound). Held folders spare the openings, never the lookups. Valid
  // until the next call; besides the folders held, two are open at most, for a moment.
  Result<const platform::FolderHandle*> ReachInTree(uint32_t folder);
  // The same, the folder itself opened afresh (its last lookup is its opening), for
  // whoever must hold it apart from this set.
  Result<platform::FolderHandle> OpenInTree(uint32_t folder);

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
  // Opens the folder below parent (at the top, by base and its name), checked to be the
  // folder the walk entered.
  ErrorCode OpenAgain(uint32_t folder, const platform::FolderHandle* parent, platform::FolderHandle& handle) const;
  void Keep(uint32_t folder, platform::FolderHandle handle);
  // Goes down from the base to folder as ReachInTree tells; its last level opened
  // afresh into fresh_ where own.
  Result<const platform::FolderHandle*> GoDown(uint32_t folder, bool own);

  const TFilesList& filesList_;
  const std::string base_;
  std::vector<uint32_t> slotOf_;  // per folder: its slot, or kNone
  std::vector<Slot> slots_;
  size_t nextVictim_ = 0;
  std::vector<uint32_t> way_;  // folders still to open on the way down
  // The level GoDown stands on where it is not held: opened afresh.
  platform::FolderHandle fresh_;
  // After HoldAll: why each folder not held could not be opened.
  std::vector<ErrorCode> unreachable_;
};

}  // namespace twinspot
