// Keeps the deletion run from ever removing the last copy of a content.
#pragma once

#include <string>
#include <vector>

#include "detect/content_classes.h"
#include "scan/files_list.h"

namespace twinspot {

class DeletionGuard {
 public:
  // contentClass: per item, the id it shares with the items found identical to it.
  DeletionGuard(const TFilesList& filesList, const std::vector<int32_t>& contentClass, std::string baseForFiles);

  // True when the item's path still names the file that was compared, and another
  // entry found identical to it survives and is still identical.
  bool MayDelete(uint32_t item);
  void Deleted(uint32_t item) { deleted_[item] = true; }

  std::string FullPath(uint32_t item) const;

 private:
  bool StillTheScannedFile(uint32_t item, FileStatus& now) const;

  const std::vector<TFilesListItem>& items_;
  const std::vector<int32_t>& contentClass_;
  const std::string base_;
  std::vector<uint32_t> byClass_;  // items with a class, ordered by it
  std::vector<bool> deleted_;
  ContentClassifier classifier_;
};

}  // namespace twinspot
