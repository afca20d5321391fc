#include "output/deletion_guard.h"

#include <algorithm>
#include <cstring>

namespace twinspot {

namespace {

constexpr size_t kCompareBlock = 64 * 1024;

}  // namespace

DeletionGuard::DeletionGuard(VerifiedFolders& folders, const TPairSearchResult& found, FileAction action,
                             const TStringList& chosen)
    : filesList_(folders.List()),
      items_(filesList_.Items()),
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
  // A class is named by its first item: the others are chained from it in list order.
  nextOfClass_.assign(contentClass_.size(), ContentClassifier::kUnique);
  for (uint32_t item = uint32_t(contentClass_.size()); item-- > 0;) {
    const int32_t first = contentClass_[item];
    if (first == ContentClassifier::kUnique || uint32_t(first) == item) continue;
    nextOfClass_[item] = nextOfClass_[first];
    nextOfClass_[first] = int32_t(item);
  }
}

Result<bool> DeletionGuard::Went(const Status& status) {
  if (platform::IsOutOfMemory(status.Code())) return Status::Failed(kOutOfMemory);
  if (platform::IsOwnResourceShortage(status.Code())) return status;
  return status.IsOk();
}

// Where a step did not go well: returned as it is, false or the failure that ends the run.
#define TWINSPOT_UNLESS_WENT(step)                    \
  do {                                                \
    const Result<bool> went = (step);                 \
    if (!went.IsOk() || !*went) return went;          \
  } while (false)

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

Status DeletionGuard::OpenPlaceIn(uint32_t folder) {
  if (place_.IsOpen() && placeFolder_ == folder) return Status::Ok();
  // The place of the folder before goes once its deletions are over.
  place_.Close();
  placeFolder_ = UINT32_MAX;
  Result<platform::FolderHandle> handle = tree_.OpenInTree(folder);
  if (!handle.IsOk()) return handle.Failure();
  if (const Status opened = place_.Open(std::move(*handle)); !opened.IsOk()) return opened;
  placeFolder_ = folder;
  return Status::Ok();
}

Result<bool> DeletionGuard::Apply(uint32_t item) {
  const TFilesListItem& listed = items_[item];
  if (done_[item] || contentClass_[item] == ContentClassifier::kUnique) return false;
  // A clone leaves the entry at its name (it must not vanish from its path even for a
  // moment): it is held open there instead, the kernel comparing what it shares.
  const bool takes = action_ != FileAction::Clone;
  const platform::FolderHandle* reached = nullptr;
  if (takes) {
    TWINSPOT_UNLESS_WENT(Went(OpenPlaceIn(listed.Dir)));
  } else {
    const Result<const platform::FolderHandle*> inTree = tree_.ReachInTree(listed.Dir);
    TWINSPOT_UNLESS_WENT(Went(inTree.Failure()));
    reached = *inTree;
  }
  const platform::FolderHandle& folder = takes ? place_.Folder() : *reached;
  const EntryName name = filesList_.EntryNameOf(listed);
  const platform::AccessName& access = filesList_.Access(listed);
  // Its times are judged just before it is taken: taking it is a rename, which moves the
  // change time.
  const Result<FileStatus> before = folder.StatEntry(name, access);
  TWINSPOT_UNLESS_WENT(Went(before.Failure()));
  if (!IsTheListedFile(*before, item)) return false;
  // Taken (or opened), then looked at: whatever holds the name once the checks pass is
  // what they looked at, and no program can put another file there in between.
  platform::TakenEntry taken;
  platform::FileHandle opened;
  TWINSPOT_UNLESS_WENT(Went(takes ? taken.Take(place_, name, access) : opened.OpenForReading(folder, name, access)));
  const Result<FileStatus> entry = takes ? taken.Describe() : opened.Describe();
  TWINSPOT_UNLESS_WENT(Went(entry.Failure()));
  if (!entry->IsRegularFile || entry->Id != before->Id || entry->Size != before->Size || entry->Time != before->Time)
    return false;
  // The folder it was taken from is the one in the tree now, not one moved out since.
  // (Reaching it again may close the folder a clone's entry was opened in: its identity
  // is read first.)
  const FileIdentity takenFrom = folder.Identity();
  const Result<const platform::FolderHandle*> inTree = tree_.ReachInTree(listed.Dir);
  TWINSPOT_UNLESS_WENT(Went(inTree.Failure()));
  if ((*inTree)->Identity() != takenFrom) return false;
  Twin twin;
  const Held held{takes ? &taken : nullptr, &opened};
  TWINSPOT_UNLESS_WENT(FindTwin(item, *entry, !Unchanged(*before, item), held, twin));
  Result<bool> applied = false;
  switch (action_) {
    case FileAction::Delete: applied = Went(taken.Remove()); break;
    case FileAction::Clone: applied = ShareBlocks(opened, entry->Size, twin); break;
    case FileAction::Link: applied = PutLinkInPlace(taken, *entry, twin); break;
  }
  done_[item] = applied.IsOk() && *applied;
  return applied;
}

Result<bool> DeletionGuard::FindTwin(uint32_t item, const FileStatus& entry, bool entryChanged, Held held,
                                     Twin& twin) {
  // other points at the item's class, its first item, then along the chain from it.
  for (const int32_t* other = &contentClass_[item]; *other != ContentClassifier::kUnique;
       other = &nextOfClass_[*other]) {
    if (uint32_t(*other) == item || done_[*other] || !kept_[*other]) continue;
    const TFilesListItem& listed = items_[*other];
    twin.item = *other;
    const Result<const platform::FolderHandle*> inTree = tree_.ReachInTree(listed.Dir);
    const Result<bool> reached = Went(inTree.Failure());
    if (!reached.IsOk()) return reached;
    if (!*reached) continue;
    twin.folder = *inTree;
    const Result<FileStatus> stated =
        twin.folder->StatEntry(filesList_.EntryNameOf(listed), filesList_.Access(listed));
    const Result<bool> told = Went(stated.Failure());
    if (!told.IsOk()) return told;
    if (!*told) continue;
    twin.status = *stated;
    if (!IsTheListedFile(twin.status, *other)) continue;
    // The same file under a second path is no copy; a second hard link is one.
    if (twin.status.Id == entry.Id && twin.status.LinkCount < 2) continue;
    if (entryChanged || !Unchanged(twin.status, *other)) {
      if (twin.status.Size != entry.Size) continue;
      const Result<bool> same = SameBytes(twin, held);
      if (!same.IsOk()) return same;
      if (!*same) continue;
    }
    return true;
  }
  return false;
}

Result<bool> DeletionGuard::OpenTwin(Twin& twin, platform::FileHandle& file) {
  const TFilesListItem& listed = items_[twin.item];
  TWINSPOT_UNLESS_WENT(
      Went(file.OpenForReading(*twin.folder, filesList_.EntryNameOf(listed), filesList_.Access(listed))));
  const Result<FileStatus> opened = file.Describe();
  TWINSPOT_UNLESS_WENT(Went(opened.Failure()));
  return opened->Id == twin.status.Id;
}

Result<bool> DeletionGuard::SameBytes(Twin& twin, Held held) {
  platform::FileHandle twinFile, entryFile;
  TWINSPOT_UNLESS_WENT(OpenTwin(twin, twinFile));
  if (held.taken != nullptr) TWINSPOT_UNLESS_WENT(Went(held.taken->OpenForReading(entryFile)));
  const platform::FileHandle& entry = held.taken != nullptr ? entryFile : *held.opened;
  if (!blocks_) blocks_ = std::make_unique<char[]>(2 * kCompareBlock);
  char* const mine = blocks_.get();
  char* const theirs = mine + kCompareBlock;
  // Every byte equal, and both ending at the same place.
  for (uint64_t at = 0;; at += kCompareBlock) {
    const Result<size_t> gotMine = entry.ReadAt(at, mine, kCompareBlock);
    TWINSPOT_UNLESS_WENT(Went(gotMine.Failure()));
    const Result<size_t> gotTheirs = twinFile.ReadAt(at, theirs, kCompareBlock);
    TWINSPOT_UNLESS_WENT(Went(gotTheirs.Failure()));
    if (*gotMine != *gotTheirs || std::memcmp(mine, theirs, *gotMine) != 0) return false;
    if (*gotMine < kCompareBlock) return true;
  }
}

Result<bool> DeletionGuard::ShareBlocks(platform::FileHandle& entry, uint64_t size, Twin& twin) {
  platform::FileHandle twinFile;
  // The kernel compares the two ranges itself, under its locks: the twin only has to be
  // the file checked.
  TWINSPOT_UNLESS_WENT(OpenTwin(twin, twinFile));
  return Went(entry.ShareBlocksWith(twinFile, size));
}

Result<bool> DeletionGuard::PutLinkInPlace(platform::TakenEntry& taken, const FileStatus& entry, Twin& twin) {
  // A name made a link of the twin's file takes its owner and rights.
  const FileStatus& other = twin.status;
  if (other.Id.Device != entry.Id.Device || other.Owner != entry.Owner || other.Group != entry.Group ||
      other.Mode != entry.Mode)
    return false;
  const TFilesListItem& listed = items_[twin.item];
  // What the link reached is the twin checked, or it is taken away again with the entry
  // put back.
  const Result<FileStatus> linked =
      taken.LinkBeside(*twin.folder, filesList_.EntryNameOf(listed), filesList_.Access(listed));
  TWINSPOT_UNLESS_WENT(Went(linked.Failure()));
  if (linked->Id != other.Id) return false;
  return Went(taken.ReplaceByLink());
}

}  // namespace twinspot
