#include "output/deletion_guard.h"

#include <algorithm>

#include "detect/same_contents.h"

namespace twinspot {

namespace {

// Size and both times as the walk saw them: a rewrite that puts size and modification
// time back still moves the change time, which nobody can set back.
bool Unchanged(const FileStatus& now, const TFilesListItem& scanned) {
  return now.Size == scanned.Size && now.Time == scanned.Time && now.ChangeTime == scanned.ChangeTime;
}

}  // namespace

DeletionGuard::DeletionGuard(const TFilesList& filesList, const std::vector<int32_t>& contentClass,
                             VerifiedFolders& folders)
    : filesList_(filesList),
      items_(filesList.Items),
      contentClass_(contentClass),
      folders_(folders),
      inTree_(filesList, folders.Base()),
      deleted_(items_.size()) {
  for (uint32_t item = 0; item < contentClass_.size(); ++item)
    if (contentClass_[item] != ContentClassifier::kUnique) byClass_.push_back(item);
  std::sort(byClass_.begin(), byClass_.end(), [&](uint32_t a, uint32_t b) {
    return contentClass_[a] != contentClass_[b] ? contentClass_[a] < contentClass_[b] : a < b;
  });
}

bool DeletionGuard::StillTheScannedFile(uint32_t item, FileStatus& now) {
  // Where the walk could not tell a file's identity, size and times stand for it.
  const FileIdentity scanned = filesList_.Identity(items_[item]);
  return inTree_.Reachable(items_[item].Dir) && folders_.Stat(items_[item], now) == 0 && now.IsRegularFile &&
         (scanned == FileIdentity{} || now.Id == scanned);
}

bool DeletionGuard::MayDelete(uint32_t item) {
  FileStatus entry;
  if (deleted_[item] || contentClass_[item] == ContentClassifier::kUnique || !StillTheScannedFile(item, entry))
    return false;
  const bool entryChanged = !Unchanged(entry, items_[item]);
  auto [first, last] = std::equal_range(byClass_.begin(), byClass_.end(), item, [&](uint32_t a, uint32_t b) {
    return contentClass_[a] < contentClass_[b];
  });
  for (auto twin = first; twin != last; ++twin) {
    if (*twin == item || deleted_[*twin]) continue;
    FileStatus other;
    if (!StillTheScannedFile(*twin, other)) continue;
    // The same file under a second path is no copy; a second hard link is one.
    if (other.Id == entry.Id && other.LinkCount < 2) continue;
    const bool twinChanged = !Unchanged(other, items_[*twin]);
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
