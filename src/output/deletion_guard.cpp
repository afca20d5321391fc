#include "output/deletion_guard.h"

#include <algorithm>

#include "detect/same_contents.h"

namespace twinspot {

DeletionGuard::DeletionGuard(const TFilesList& filesList, const TPairSearchResult& found, VerifiedFolders& folders)
    : filesList_(filesList),
      items_(filesList.Items),
      contentClass_(found.ContentClass),
      compared_(found.Compared),
      folders_(folders),
      inTree_(filesList, folders.Base()),
      deleted_(items_.size()) {
  for (uint32_t item = 0; item < contentClass_.size(); ++item)
    if (contentClass_[item] != ContentClassifier::kUnique) byClass_.push_back(item);
  std::sort(byClass_.begin(), byClass_.end(), [&](uint32_t a, uint32_t b) {
    return contentClass_[a] != contentClass_[b] ? contentClass_[a] < contentClass_[b] : a < b;
  });
}

bool DeletionGuard::Unchanged(const FileStatus& now, uint32_t item) const {
  const auto at = std::lower_bound(compared_.begin(), compared_.end(), item,
                                   [](const ComparedFile& file, uint32_t wanted) { return file.item < wanted; });
  return at != compared_.end() && at->item == item && now.Size == items_[item].Size && now.Times() == at->times;
}

bool DeletionGuard::StillTheScannedFile(uint32_t item, FileStatus& now) {
  // Where the walk could not tell a file's identity, or its file system does not keep
  // it, size and times stand for it: a file whose times moved may be another one.
  const FileIdentity scanned = filesList_.Identity(items_[item]);
  return inTree_.Reachable(items_[item].Dir) && folders_.Stat(items_[item], now) == 0 && now.IsRegularFile &&
         (scanned == FileIdentity{} ? Unchanged(now, item) : now.Id == scanned);
}

bool DeletionGuard::MayDelete(uint32_t item) {
  FileStatus entry;
  if (deleted_[item] || contentClass_[item] == ContentClassifier::kUnique || !StillTheScannedFile(item, entry))
    return false;
  const bool entryChanged = !Unchanged(entry, item);
  auto [first, last] = std::equal_range(byClass_.begin(), byClass_.end(), item, [&](uint32_t a, uint32_t b) {
    return contentClass_[a] < contentClass_[b];
  });
  for (auto twin = first; twin != last; ++twin) {
    if (*twin == item || deleted_[*twin]) continue;
    FileStatus other;
    if (!StillTheScannedFile(*twin, other)) continue;
    // The same file under a second path is no copy; a second hard link is one.
    if (other.Id == entry.Id && other.LinkCount < 2) continue;
    const bool twinChanged = !Unchanged(other, *twin);
    if ((entryChanged || twinChanged) &&
        (other.Size != entry.Size || SameContents(classifier_, folders_, items_[item], items_[*twin], entry.Size) !=
                                         Sameness::Same))
      continue;
    return true;
  }
  return false;
}

bool DeletionGuard::Delete(uint32_t item) {
  if (!inTree_.Reachable(items_[item].Dir) || folders_.Delete(items_[item]) != 0) return false;
  deleted_[item] = true;
  return true;
}

}  // namespace twinspot
