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

// How a listed file was opened: the very file listed, with its state as it was opened;
// or another file that holds its name now, which is no failure: that file is nobody's
// twin (and is closed again).
struct ListedOpening {
  bool ReplacedSinceListed = false;
  FileStatus Opened;
};

// Opens the walk's folder again below its parent (at the top, by base and its name) and
// checks that it is the folder the walk entered: another folder in its place is, for this
// run, the folder gone (kFileNotFound).
Status OpenWalkedFolder(const TFilesList& filesList, const std::string& base, uint32_t folder,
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

  // The open folder (never null), or the failure when a folder on the way is gone or is no
  // longer the one walked. Valid until the next call.
  Result<const platform::FolderHandle*> Reach(uint32_t folder);

  // Opens the item's file, checked to be the very file listed.
  Result<ListedOpening> OpenForReading(const TFilesListItem& item, platform::FileHandle& file);
  // The item's state, or the failure when its folder or the item itself cannot be reached.
  Result<FileStatus> Stat(const TFilesListItem& item);

 private:
  VerifiedFolders(const TFilesList& filesList, std::string base, size_t budget);
  struct Slot {
    uint32_t folder = kNone;
    platform::FolderHandle handle;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  Status Open(uint32_t folder, platform::FolderHandle& handle) const;
  void Keep(uint32_t folder, platform::FolderHandle handle);

  const TFilesList& filesList_;
  const std::string base_;
  std::vector<uint32_t> slotOf_;  // per folder: its slot, or kNone
  std::vector<Slot> slots_;
  size_t nextVictim_ = 0;
  std::vector<uint32_t> way_;  // folders still to open on the way down
  // After HoldAll: why each folder not held could not be opened.
  std::vector<Status> unreachable_;
};

}  // namespace twinspot
