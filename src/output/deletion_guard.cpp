#include "output/deletion_guard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/failure.h"

namespace twinspot {

namespace {

constexpr size_t kCompareBlock = 64 * 1024;

}  // namespace

DeletionGuard::DeletionGuard(VerifiedFolders& folders, const TPairSearchResult& found, FileAction action,
                             const TStringList& chosen)
    : filesList_(folders.List()),
      items_(filesList_.Items),
      contentClass_(found.ContentClass),
      compared_(found.Compared),
      action_(action),
      tree_(folders),
      done_(items_.size()),
      kept_(items_.size(), true) {
  // A deleted file is no twin once it is gone; a cloned or linked one stays, but a twin
  // that takes the blocks or the file of another would leave the choice to the order of
  // the actions.
  if (action_ != FileAction::Delete)
    for (size_t entry = 0; entry < chosen.Count(); ++entry) kept_[chosen.Tag(entry)] = false;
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
  Result<platform::FolderHandle> handle = tree_.OpenInTree(folder);
  if (const ErrorCode error = Checked(handle.Failure().Code())) return error;
  if (const ErrorCode error = Checked(place_.Open(std::move(*handle)))) return error;
  placeFolder_ = folder;
  return 0;
}

bool DeletionGuard::Apply(uint32_t item) {
  const TFilesListItem& listed = items_[item];
  if (done_[item] || contentClass_[item] == ContentClassifier::kUnique) return false;
  // A clone leaves the entry at its name (it must not vanish from its path even for a
  // moment): it is held open there instead, the kernel comparing what it shares.
  const bool takes = action_ != FileAction::Clone;
  const platform::FolderHandle* reached = nullptr;
  if (takes) {
    if (OpenPlaceIn(listed.Dir) != 0) return false;
  } else {
    const Result<const platform::FolderHandle*> inTree = tree_.ReachInTree(listed.Dir);
    if (Checked(inTree.Failure().Code()) != 0) return false;
    reached = *inTree;
  }
  const platform::FolderHandle& folder = takes ? place_.Folder() : *reached;
  const EntryName name = filesList_.EntryNameOf(listed);
  const platform::AccessName& access = filesList_.Access(listed);
  // Its times are judged just before it is taken: taking it is a rename, which moves the
  // change time.
  FileStatus before;
  if (Checked(folder.StatEntry(name, access, before)) != 0 || !IsTheListedFile(before, item)) return false;
  // Taken (or opened), then looked at: whatever holds the name once the checks pass is
  // what they looked at, and no program can put another file there in between.
  platform::TakenEntry taken;
  platform::FileHandle opened;
  FileStatus entry;
  if (Checked(takes ? taken.Take(place_, name, access) : opened.OpenForReading(folder, name, access)) != 0 ||
      Checked(takes ? taken.Describe(entry) : opened.Describe(entry)) != 0 || !entry.IsRegularFile ||
      entry.Id != before.Id || entry.Size != before.Size || entry.Time != before.Time)
    return false;
  // The folder it was taken from is the one in the tree now, not one moved out since.
  const FileIdentity takenFrom = folder.Identity();
  const Result<const platform::FolderHandle*> inTree = tree_.ReachInTree(listed.Dir);
  if (Checked(inTree.Failure().Code()) != 0 || (*inTree)->Identity() != takenFrom) return false;
  Twin twin;
  if (!FindTwin(item, entry, !Unchanged(before, item), Held{takes ? &taken : nullptr, &opened}, twin)) return false;
  bool applied = false;
  switch (action_) {
    case FileAction::Delete: applied = Checked(taken.Remove()) == 0; break;
    case FileAction::Clone: applied = ShareBlocks(opened, entry.Size, twin); break;
    case FileAction::Link: applied = PutLinkInPlace(taken, entry, twin); break;
  }
  done_[item] = applied;
  return applied;
}

bool DeletionGuard::FindTwin(uint32_t item, const FileStatus& entry, bool entryChanged, Held held, Twin& twin) {
  auto [first, last] = std::equal_range(byClass_.begin(), byClass_.end(), item, [&](uint32_t a, uint32_t b) {
    return contentClass_[a] < contentClass_[b];
  });
  for (auto other = first; other != last; ++other) {
    if (*other == item || done_[*other] || !kept_[*other]) continue;
    const TFilesListItem& listed = items_[*other];
    twin.item = *other;
    const Result<const platform::FolderHandle*> inTree = tree_.ReachInTree(listed.Dir);
    if (Checked(inTree.Failure().Code()) != 0) continue;
    twin.folder = *inTree;
    if (Checked(twin.folder->StatEntry(filesList_.EntryNameOf(listed), filesList_.Access(listed), twin.status)) != 0 ||
        !IsTheListedFile(twin.status, *other))
      continue;
    // The same file under a second path is no copy; a second hard link is one.
    if (twin.status.Id == entry.Id && twin.status.LinkCount < 2) continue;
    if ((entryChanged || !Unchanged(twin.status, *other)) &&
        (twin.status.Size != entry.Size || !SameBytes(twin, held)))
      continue;
    return true;
  }
  return false;
}

bool DeletionGuard::OpenTwin(Twin& twin, platform::FileHandle& file) {
  const TFilesListItem& listed = items_[twin.item];
  FileStatus opened;
  return Checked(file.OpenForReading(*twin.folder, filesList_.EntryNameOf(listed), filesList_.Access(listed))) == 0 &&
         Checked(file.Describe(opened)) == 0 && opened.Id == twin.status.Id;
}

bool DeletionGuard::SameBytes(Twin& twin, Held held) {
  platform::FileHandle twinFile, entryFile;
  if (!OpenTwin(twin, twinFile)) return false;
  if (held.taken != nullptr && Checked(held.taken->OpenForReading(entryFile)) != 0) return false;
  const platform::FileHandle& entry = held.taken != nullptr ? entryFile : *held.opened;
  if (!blocks_) blocks_ = std::make_unique<char[]>(2 * kCompareBlock);
  char* const mine = blocks_.get();
  char* const theirs = mine + kCompareBlock;
  // Every byte equal, and both ending at the same place.
  for (uint64_t at = 0;; at += kCompareBlock) {
    size_t gotMine = 0, gotTheirs = 0;
    if (Checked(entry.ReadAt(at, mine, kCompareBlock, gotMine)) != 0 ||
        Checked(twinFile.ReadAt(at, theirs, kCompareBlock, gotTheirs)) != 0 || gotMine != gotTheirs ||
        std::memcmp(mine, theirs, gotMine) != 0)
      return false;
    if (gotMine < kCompareBlock) return true;
  }
}

bool DeletionGuard::ShareBlocks(platform::FileHandle& entry, uint64_t size, Twin& twin) {
  platform::FileHandle twinFile;
  // The kernel compares the two ranges itself, under its locks: the twin only has to be
  // the file checked.
  return OpenTwin(twin, twinFile) && Checked(entry.ShareBlocksWith(twinFile, size)) == 0;
}

bool DeletionGuard::PutLinkInPlace(platform::TakenEntry& taken, const FileStatus& entry, Twin& twin) {
  // A name made a link of the twin's file takes its owner and rights.
  const FileStatus& other = twin.status;
  if (other.Id.Device != entry.Id.Device || other.Owner != entry.Owner || other.Group != entry.Group ||
      other.Mode != entry.Mode)
    return false;
  const TFilesListItem& listed = items_[twin.item];
  FileStatus linked;
  // What the link reached is the twin checked, or it is taken away again with the entry
  // put back.
  return Checked(taken.LinkBeside(*twin.folder, filesList_.EntryNameOf(listed), filesList_.Access(listed), linked)) ==
             0 &&
         linked.Id == other.Id && Checked(taken.ReplaceByLink()) == 0;
}

}  // namespace twinspot
