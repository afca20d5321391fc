// Keeps the deletion run from ever removing the last copy of a content, or anything
// outside the tree.
#pragma once

#include <string>
#include <vector>

#include "detect/content_classes.h"
#include "detect/pair_search.h"
#include "output/folder_reachability.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"

namespace twinspot {

class DeletionGuard {
 public:
  // found: per item, the id it shares with the items found identical to it, and their
  // times as they were compared.
  DeletionGuard(const TFilesList& filesList, const TPairSearchResult& found, VerifiedFolders& folders);

  // True when the item's entry, reached through the folders the walk entered, is still
  // the file that was compared, and another entry found identical to it survives and is
  // still identical; both in folders still reached from the base by the walk's names.
  bool MayDelete(uint32_t item);
  // Removes the entry through its verified folder, when that folder is still reached from
  // the base by the walk's names; false when it is not or the removal fails.
  bool Delete(uint32_t item);

 private:
  bool StillTheScannedFile(uint32_t item, FileStatus& now);
  // Size as listed, both times as compared: a rewrite that puts size and modification
  // time back still moves the change time, which nobody can set back.
  bool Unchanged(const FileStatus& now, uint32_t item) const;

  const TFilesList& filesList_;
  const TFilesListItems& items_;
  const std::vector<int32_t>& contentClass_;
  const std::vector<ComparedFile>& compared_;
  VerifiedFolders& folders_;
  // The folders are held open since the walk: one moved out of the tree would be gone
  // through at its new place.
  FolderReachability inTree_;
  std::vector<uint32_t> byClass_;  // items with a class, ordered by it
  std::vector<bool> deleted_;
  ContentClassifier classifier_{2};  // two files compared at a time
};

}  // namespace twinspot
