#include "output/deletion_guard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/failure.h"

namespace twinspot {

namespace {

constexpr size_t kCompareBlock = 64 * 1024;

}  // namespace

DeletionGuard::DeletionGuard(const TFilesList& filesList, const TPairSearchResult& found, std::string base,
                             FileAction action, const TStringList& chosen)
    : filesList_(filesList),
      items_(filesList.Items),
      contentClass_(found.ContentClass),
      compared_(found.Compared),
      action_(action),
      tree_(filesList, std::move(base)),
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

Status DeletionGuard::Checked(Status status) {
  if (platform::IsOutOfMemory(status.Code())) throw std::bad_alloc();
  if (platform::IsOwnResourceShortage(status.Code())) FailInOut(status.Code());
  return status;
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

Status DeletionGuard::OpenPlaceIn(uint32_t folder) {
  if (place_.IsOpen() && placeFolder_ == folder) return Status::Ok();
  // The place of the folder before goes once its deletions are over.
  place_.Close();
  placeFolder_ = UINT32_MAX;
  platform::FolderHandle handle;
  if (const Status reached = Checked(tree_.Reach(folder, handle)); !reached.IsOk()) return reached;
  if (const Status opened = Checked(place_.Open(std::move(handle))); !opened.IsOk()) return opened;
  placeFolder_ = folder;
  return Status::Ok();
}

bool DeletionGuard::Apply(uint32_t item) {
  const TFilesListItem& listed = items_[item];
  if (done_[item] || contentClass_[item] == ContentClassifier::kUnique) return false;
  // A clone leaves the entry at its name (it must not vanish from its path even for a
  // moment): it is held open there instead, the kernel comparing what it shares.
  const bool takes = action_ != FileAction::Clone;
  platform::FolderHandle reached;
  if (!(takes ? OpenPlaceIn(listed.Dir) : Checked(tree_.Reach(listed.Dir, reached))).IsOk()) return false;
  const platform::FolderHandle& folder = takes ? place_.Folder() : reached;
  const EntryName name = filesList_.EntryNameOf(listed);
  const platform::AccessName& access = filesList_.Access(listed);
  // Its times are judged just before it is taken: taking it is a rename, which moves the
  // change time.
  const Result<FileStatus> stated = Checked(folder.StatEntry(name, access));
  if (!stated.IsOk() || !IsTheListedFile(*stated, item)) return false;
  const FileStatus& before = *stated;
  // Taken (or opened), then looked at: whatever holds the name once the checks pass is
  // what they looked at, and no program can put another file there in between.
  platform::TakenEntry taken;
  platform::FileHandle opened;
  if (!Checked(takes ? taken.Take(place_, name, access) : opened.OpenForReading(folder, name, access)).IsOk())
    return false;
  const Result<FileStatus> described = Checked(takes ? taken.Describe() : opened.Describe());
  if (!described.IsOk()) return false;
  const FileStatus& entry = *described;
  if (!entry.IsRegularFile || entry.Id != before.Id || entry.Size != before.Size || entry.Time != before.Time)
    return false;
  // The folder it was taken from is the one in the tree now, not one moved out since.
  platform::FolderHandle inTree;
  if (!Checked(tree_.Reach(listed.Dir, inTree)).IsOk() || inTree.Identity() != folder.Identity()) return false;
  inTree.Close();
  reached.Close();
  Twin twin;
  if (!FindTwin(item, entry, !Unchanged(before, item), Held{takes ? &taken : nullptr, &opened}, twin)) return false;
  bool applied = false;
  switch (action_) {
    case FileAction::Delete: applied = Checked(taken.Remove()).IsOk(); break;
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
    if (!Checked(tree_.Reach(listed.Dir, twin.folder)).IsOk()) continue;
    const Result<FileStatus> stated = Checked(twin.folder.StatEntry(filesList_.EntryNameOf(listed), filesList_.Access(listed)));
    if (!stated.IsOk()) continue;
    twin.status = *stated;
    if (!IsTheListedFile(twin.status, *other)) continue;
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
  if (!ReachTwinFolder(twin) ||
      !Checked(file.OpenForReading(twin.folder, filesList_.EntryNameOf(listed), filesList_.Access(listed))).IsOk())
    return false;
  const Result<FileStatus> opened = Checked(file.Describe());
  return opened.IsOk() && opened->Id == twin.status.Id;
}

bool DeletionGuard::SameBytes(Twin& twin, Held held) {
  platform::FileHandle twinFile, entryFile;
  if (!OpenTwin(twin, twinFile)) return false;
  // No more descriptors than a deletion held before the actions that keep files came.
  twin.folder.Close();
  if (held.taken != nullptr && !Checked(held.taken->OpenForReading(entryFile)).IsOk()) return false;
  const platform::FileHandle& entry = held.taken != nullptr ? entryFile : *held.opened;
  if (!blocks_) blocks_ = std::make_unique<char[]>(2 * kCompareBlock);
  char* const mine = blocks_.get();
  char* const theirs = mine + kCompareBlock;
  // Every byte equal, and both ending at the same place.
  for (uint64_t at = 0;; at += kCompareBlock) {
    const Result<size_t> gotMine = Checked(entry.ReadAt(at, mine, kCompareBlock));
    if (!gotMine.IsOk()) return false;
    const Result<size_t> gotTheirs = Checked(twinFile.ReadAt(at, theirs, kCompareBlock));
    if (!gotTheirs.IsOk() || *gotMine != *gotTheirs || std::memcmp(mine, theirs, *gotMine) != 0) return false;
    if (*gotMine < kCompareBlock) return true;
  }
}

bool DeletionGuard::ReachTwinFolder(Twin& twin) {
  return twin.folder.IsOpen() || Checked(tree_.Reach(items_[twin.item].Dir, twin.folder)).IsOk();
}

bool DeletionGuard::ShareBlocks(platform::FileHandle& entry, uint64_t size, Twin& twin) {
  platform::FileHandle twinFile;
  // The kernel compares the two ranges itself, under its locks: the twin only has to be
  // the file checked.
  return OpenTwin(twin, twinFile) && Checked(entry.ShareBlocksWith(twinFile, size)).IsOk();
}

bool DeletionGuard::PutLinkInPlace(platform::TakenEntry& taken, const FileStatus& entry, Twin& twin) {
  // A name made a link of the twin's file takes its owner and rights.
  const FileStatus& other = twin.status;
  if (other.Id.Device != entry.Id.Device || other.Owner != entry.Owner || other.Group != entry.Group ||
      other.Mode != entry.Mode)
    return false;
  const TFilesListItem& listed = items_[twin.item];
  // What the link reached is the twin checked, or it is taken away again with the entry
  // put back.
  if (!ReachTwinFolder(twin)) return false;
  const Result<FileStatus> linked =
      Checked(taken.LinkBeside(twin.folder, filesList_.EntryNameOf(listed), filesList_.Access(listed)));
  return linked.IsOk() && linked->Id == other.Id && Checked(taken.ReplaceByLink()).IsOk();
}

}  // namespace twinspot
