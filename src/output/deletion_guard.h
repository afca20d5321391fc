// Keeps the deletion run from ever removing the last copy of a content, a file other than
// the one compared, or anything outside the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detect/content_classes.h"
#include "detect/pair_search.h"
#include "output/folder_reachability.h"
#include "platform/platform.h"
#include "scan/files_list.h"

namespace twinspot {

class DeletionGuard {
 public:
  // found: per item, the id it shares with the items found identical to it, and their
  // times as they were compared. base: the folder the walk started from.
  DeletionGuard(const TFilesList& filesList, const TPairSearchResult& found, std::string base);

  // Removes the item's entry when, taken out of other programs' reach, it is still the
  // file that was compared, its folder is still reached from the base, and another entry
  // found identical to it survives, in the tree and still identical. False, with the
  // entry put back where it was, when any of that fails. Where the run itself runs out of
  // descriptors or memory it ends (RunFailure, bad_alloc), the entry put back too.
  bool Delete(uint32_t item);

 private:
  // The holding place in the folder, reached afresh from the base; the one open is kept
  // while the deletions stay in its folder.
  ErrorCode OpenPlaceIn(uint32_t folder);
  // Whether a file's state now is that of the listed item: a regular file with its
  // identity (where the walk could tell it and its file system keeps it; else size and
  // times stand for it).
  bool IsTheListedFile(const FileStatus& now, uint32_t item) const;
  // Size as listed, both times as compared: a rewrite that puts size and modification
  // time back still moves the change time, which nobody can set back.
  bool Unchanged(const FileStatus& now, uint32_t item) const;
  // Whether another entry of the item's class is in the tree now and identical to the
  // taken entry.
  bool TwinSurvives(uint32_t item, const FileStatus& entry, bool entryChanged, const platform::TakenEntry& taken);
  // Whether the twin's file, opened now and still the one checked, holds the same bytes
  // as the taken entry.
  bool SameBytes(platform::FolderHandle twinFolder, uint32_t twin, const FileStatus& checked,
                 const platform::TakenEntry& taken);
  // The code, unless it tells of the run's own lack of descriptors or memory: that ends the run.
  static ErrorCode Checked(ErrorCode code);

  const TFilesList& filesList_;
  const TFilesListItems& items_;
  const std::vector<int32_t>& contentClass_;
  const std::vector<ComparedFile>& compared_;
  FolderReachability tree_;
  platform::HoldingPlace place_;
  uint32_t placeFolder_ = UINT32_MAX;
  std::vector<uint32_t> byClass_;  // items with a class, ordered by it
  std::vector<bool> deleted_;
  std::unique_ptr<char[]> blocks_;  // two blocks for comparing again, made when first needed
};

}  // namespace twinspot
