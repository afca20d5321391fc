#include "output/deletion_guard.h"

#include <algorithm>

#include "detect/same_contents.h"

namespace twinspot {

DeletionGuard::DeletionGuard(const TFilesList& filesList, const std::vector<int32_t>& contentClass,
                             std::string baseForFiles)
    : items_(filesList.Items), contentClass_(contentClass), base_(std::move(baseForFiles)), deleted_(items_.size()) {
  for (uint32_t item = 0; item < contentClass_.size(); ++item)
    if (contentClass_[item] != ContentClassifier::kUnique) byClass_.push_back(item);
  std::sort(byClass_.begin(), byClass_.end(), [&](uint32_t a, uint32_t b) {
    return contentClass_[a] != contentClass_[b] ? contentClass_[a] < contentClass_[b] : a < b;
  });
}

std::string DeletionGuard::FullPath(uint32_t item) const {
  std::string path = base_;
  AppendRelativePath(path, items_[item]);
  return path;
}

bool DeletionGuard::StillTheScannedFile(uint32_t item, FileStatus& now) const {
  // Where the walk could not tell a file's identity, size and time stand for it.
  const FileIdentity& scanned = items_[item].SearchRec.Id;
  return platform::StatFile(FullPath(item), now) && now.IsRegularFile &&
         (scanned == FileIdentity{} || now.Id == scanned);
}

bool DeletionGuard::MayDelete(uint32_t item) {
  FileStatus entry;
  if (deleted_[item] || !StillTheScannedFile(item, entry)) return false;
  const TSearchRec& scanned = items_[item].SearchRec;
  const bool entryChanged = entry.Size != scanned.Size || entry.Time != scanned.Time;
  const int32_t id = contentClass_[item];
  if (id == ContentClassifier::kUnique) return false;
  auto [first, last] = std::equal_range(byClass_.begin(), byClass_.end(), item, [&](uint32_t a, uint32_t b) {
    return contentClass_[a] < contentClass_[b];
  });
  for (auto twin = first; twin != last; ++twin) {
    if (*twin == item || deleted_[*twin]) continue;
    FileStatus other;
    if (!StillTheScannedFile(*twin, other)) continue;
    // The same file under a second path is no copy; a second hard link is one.
    if (other.Id == entry.Id && other.LinkCount < 2) continue;
    const TSearchRec& twinScanned = items_[*twin].SearchRec;
    const bool twinChanged = other.Size != twinScanned.Size || other.Time != twinScanned.Time;
    if ((entryChanged || twinChanged) &&
        (other.Size != entry.Size ||
         CompareContents(classifier_, FullPath(item), FullPath(*twin), entry.Size) != Sameness::Same))
      continue;
    return true;
  }
  return false;
}

}  // namespace twinspot
