#include "output/deletion_guard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/failure.h"

namespace twinspot {

namespace {

constexpr size_t kCompareBlock = 64 * 1024;

}  // namespace

DeletionGuard::DeletionGuard(const TFilesList& filesList, const TPairSearchResult& found, std::string base)
    : filesList_(filesList),
      items_(filesList.Items),
      contentClass_(found.ContentClass),
      compared_(found.Compared),
      tree_(filesList, std::move(base)),
      deleted_(items_.size()) {
  for (uint32_t item = 0; item < contentClass_.size(); ++item)
    if (contentClass_[item] != ContentClassifier::kUnique) byClass_.push_back(item);
  std::sort(byClass_.begin(), byClass_.end(), [&](uint32_t a, uint32_t b) {
    return contentClass_[a] != contentClass_[b] ? contentClass_[a] < contentClass_[b] : a < b;
  });
}

ErrorCode DeletionGuard::Checked(ErrorCode code) {
  if (platform::IsOutOfMemory(code)) throw std::bad_alloc();
  if (platform::IsOwnResourceShortage(code)) FailInOut(code);
  return code;
}

bool DeletionGuard::IsTheListedFile(const FileStatus& now, uint32_t item) const {
  // Where the walk could not tell a file's identity, or its file system does not keep
  // it, size and times stand for it: a file whose times moved may be another one.
  const FileIdentity listed = filesList_.Identity(items_[item]);
  return now.IsRegularFile && (listed == FileIdentity{} ? Unchanged(now, item) : now.Id == listed);
}

bool DeletionGuard::Unchanged(const FileStatus& now, uint32_t item) const {
  const auto at = std::lower_bound(compared_.begin(), compared_.end(), item,
                                   [](const ComparedFile& file, uint32_t wanted) { return file.item < wanted; });
  return at != compared_.end() && at->item == item && now.Size == items_[item].Size && now.Times() == at->times;
}

ErrorCode DeletionGuard::OpenPlaceIn(uint32_t folder) {
  if (place_.IsOpen() && placeFolder_ == folder) return 0;
  // The place of the folder before goes once its deletions are over.
  place_.Close();
  placeFolder_ = UINT32_MAX;
  platform::FolderHandle handle;
  if (const ErrorCode error = Checked(tree_.Reach(folder, handle))) return error;
  if (const ErrorCode error = Checked(place_.Open(std::move(handle)))) return error;
  placeFolder_ = folder;
  return 0;
}

bool DeletionGuard::Delete(uint32_t item) {
  const TFilesListItem& listed = items_[item];
  if (deleted_[item] || contentClass_[item] == ContentClassifier::kUnique || OpenPlaceIn(listed.Dir) != 0) return false;
  const EntryName name = filesList_.EntryNameOf(listed);
  const platform::AccessName& access = filesList_.Access(listed);
  // Its times are judged just before it is taken: taking it is a rename, which moves the
  // change time.
  FileStatus before;
  if (Checked(place_.Folder().StatEntry(name, access, before)) != 0 || !IsTheListedFile(before, item)) return false;
  // Taken, then looked at: whatever holds the name once the checks pass is what they
  // looked at, and no program can put another file there in between.
  platform::TakenEntry taken;
  if (Checked(taken.Take(place_, name, access)) != 0) return false;
  FileStatus entry;
  if (Checked(taken.Describe(entry)) != 0 || !entry.IsRegularFile || entry.Id != before.Id ||
      entry.Size != before.Size || entry.Time != before.Time)
    return false;
  // The folder it was taken from is the one in the tree now, not one moved out since.
  platform::FolderHandle inTree;
  if (Checked(tree_.Reach(listed.Dir, inTree)) != 0 || inTree.Identity() != place_.Folder().Identity()) return false;
  inTree.Close();
  if (!TwinSurvives(item, entry, !Unchanged(before, item), taken)) return false;
  if (Checked(taken.Remove()) != 0) return false;
  deleted_[item] = true;
  return true;
}

bool DeletionGuard::TwinSurvives(uint32_t item, const FileStatus& entry, bool entryChanged,
                                 const platform::TakenEntry& taken) {
  auto [first, last] = std::equal_range(byClass_.begin(), byClass_.end(), item, [&](uint32_t a, uint32_t b) {
    return contentClass_[a] < contentClass_[b];
  });
  for (auto twin = first; twin != last; ++twin) {
    if (*twin == item || deleted_[*twin]) continue;
    const TFilesListItem& listed = items_[*twin];
    platform::FolderHandle folder;
    FileStatus other;
    if (Checked(tree_.Reach(listed.Dir, folder)) != 0 ||
        Checked(folder.StatEntry(filesList_.EntryNameOf(listed), filesList_.Access(listed), other)) != 0 ||
        !IsTheListedFile(other, *twin))
      continue;
    // The same file under a second path is no copy; a second hard link is one.
    if (other.Id == entry.Id && other.LinkCount < 2) continue;
    if ((entryChanged || !Unchanged(other, *twin)) &&
        (other.Size != entry.Size || !SameBytes(std::move(folder), *twin, other, taken)))
      continue;
    return true;
  }
  return false;
}

bool DeletionGuard::SameBytes(platform::FolderHandle twinFolder, uint32_t twin, const FileStatus& checked,
                              const platform::TakenEntry& taken) {
  const TFilesListItem& listed = items_[twin];
  platform::FileHandle twinFile, entryFile;
  FileStatus opened;
  if (Checked(twinFile.OpenForReading(twinFolder, filesList_.EntryNameOf(listed), filesList_.Access(listed))) != 0 ||
      Checked(twinFile.Describe(opened)) != 0 || opened.Id != checked.Id)
    return false;
  twinFolder.Close();
  if (Checked(taken.OpenForReading(entryFile)) != 0) return false;
  if (!blocks_) blocks_ = std::make_unique<char[]>(2 * kCompareBlock);
  char* const mine = blocks_.get();
  char* const theirs = mine + kCompareBlock;
  // Every byte equal, and both ending at the same place.
  for (uint64_t at = 0;; at += kCompareBlock) {
    size_t gotMine = 0, gotTheirs = 0;
    if (Checked(entryFile.ReadAt(at, mine, kCompareBlock, gotMine)) != 0 ||
        Checked(twinFile.ReadAt(at, theirs, kCompareBlock, gotTheirs)) != 0 || gotMine != gotTheirs ||
        std::memcmp(mine, theirs, gotMine) != 0)
      return false;
    if (gotMine < kCompareBlock) return true;
  }
}

}  // namespace twinspot
