#include "scan/verified_folders.h"

#include <algorithm>

#include "support/text.h"

namespace twinspot {

VerifiedFolders::VerifiedFolders(const TFilesList& filesList, std::string base, size_t budget)
    : filesList_(filesList),
      base_(IncludePathDelimiter(base)),
      slotOf_(filesList.Folders.size(), kNone),
      // No more slots than folders: a small tree's set takes little room, whatever the budget.
      slots_(std::max<size_t>(std::min(budget, filesList.Folders.size()), 1)) {}

VerifiedFolders::VerifiedFolders(TFilesList& filesList, std::string base, size_t budget)
    : VerifiedFolders(static_cast<const TFilesList&>(filesList), std::move(base), budget) {
  // What the walk opened is the folder it entered: nothing to check again.
  for (TOpenFolder& open : filesList.TakeOpenFolders()) Keep(open.Folder, std::move(open.Handle));
}

ErrorCode VerifiedFolders::OpenAgain(uint32_t folder, const platform::FolderHandle* parent,
                                     platform::FolderHandle& handle) const {
  const TFolder& wanted = filesList_.Folders[folder];
  const ErrorCode error = parent == nullptr ? handle.OpenNamed(*filesList_.FileSystem, base_ + wanted.Name)
                                            : handle.OpenChild(*parent, wanted.Name, wanted.Access);
  if (error != 0) return error;
  // Another folder in its place is, for this run, the folder gone. Where identities are
  // not kept, its name is all that tells it.
  if (wanted.KeepsIdentities && wanted.Id != FileIdentity{} && handle.Identity() != wanted.Id) {
    handle.Close();
    return kFileNotFound;
  }
  return 0;
}

ErrorCode VerifiedFolders::Open(uint32_t folder, platform::FolderHandle& handle) const {
  const uint32_t parent = filesList_.Folders[folder].Parent;
  return OpenAgain(folder, parent == TFolder::kNoParent ? nullptr : &slots_[slotOf_[parent]].handle, handle);
}

void VerifiedFolders::Keep(uint32_t folder, platform::FolderHandle handle) {
  // Round robin: the folders of one size group are mostly met together.
  Slot& slot = slots_[nextVictim_];
  nextVictim_ = (nextVictim_ + 1) % slots_.size();
  if (slot.folder != kNone) slotOf_[slot.folder] = kNone;
  slot.folder = folder;
  slot.handle = std::move(handle);
  slotOf_[folder] = uint32_t(&slot - slots_.data());
}

bool VerifiedFolders::HoldAll() {
  if (filesList_.Folders.size() > slots_.size()) return false;
  std::vector<ErrorCode> unreachable(filesList_.Folders.size(), 0);
  // Parents come before their children in the walk's table.
  for (uint32_t folder = 0; folder < filesList_.Folders.size(); ++folder) {
    if (slotOf_[folder] != kNone) continue;
    const uint32_t parent = filesList_.Folders[folder].Parent;
    if (parent != TFolder::kNoParent && slotOf_[parent] == kNone) {
      unreachable[folder] = unreachable[parent];
      continue;
    }
    platform::FolderHandle handle;
    unreachable[folder] = Open(folder, handle);
    if (unreachable[folder] == 0) Keep(folder, std::move(handle));
  }
  unreachable_ = std::move(unreachable);
  return true;
}

void VerifiedFolders::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.folder != kNone) slotOf_[slot.folder] = kNone;
    slot.folder = kNone;
    slot.handle.Close();
  }
  unreachable_.clear();
}

void VerifiedFolders::HoldAtMost(size_t folders) {
  if (folders >= slots_.size()) return;
  CloseAll();
  slots_.resize(folders);
  nextVictim_ = 0;
}

Result<const platform::FolderHandle*> VerifiedFolders::Reach(uint32_t folder) {
  if (slotOf_[folder] != kNone) return &slots_[slotOf_[folder]].handle;
  if (!unreachable_.empty()) return Status::Failed(unreachable_[folder]);
  way_.clear();
  for (uint32_t f = folder; f != TFolder::kNoParent && slotOf_[f] == kNone; f = filesList_.Folders[f].Parent)
    way_.push_back(f);
  for (auto f = way_.rbegin(); f != way_.rend(); ++f) {
    platform::FolderHandle handle;
    if (const ErrorCode error = Open(*f, handle)) return Status::Failed(error);
    Keep(*f, std::move(handle));
  }
  return &slots_[slotOf_[folder]].handle;
}

Result<const platform::FolderHandle*> VerifiedFolders::ReachInTree(uint32_t folder) { return GoDown(folder, false); }

Result<platform::FolderHandle> VerifiedFolders::OpenInTree(uint32_t folder) {
  const Result<const platform::FolderHandle*> reached = GoDown(folder, true);
  if (!reached.IsOk()) return reached.Failure();
  return std::move(fresh_);
}

Result<const platform::FolderHandle*> VerifiedFolders::GoDown(uint32_t folder, bool own) {
  way_.clear();
  for (uint32_t f = folder; f != TFolder::kNoParent; f = filesList_.Folders[f].Parent) way_.push_back(f);
  fresh_.Close();
  const platform::FolderHandle* at = nullptr;  // the level reached so far, checked
  for (auto f = way_.rbegin(); f != way_.rend(); ++f) {
    const TFolder& wanted = filesList_.Folders[*f];
    const bool ownLevel = own && f + 1 == way_.rend();
    const bool checkable = wanted.KeepsIdentities && wanted.Id != FileIdentity{};
    const bool held = slotOf_[*f] != kNone;
    if (held && checkable && !ownLevel && at != nullptr) {
      // A held folder is the very one walked: left to check is that its name in the
      // level above leads to it now.
      FileStatus now;
      if (const ErrorCode error = at->StatEntry(wanted.Name, wanted.Access, now)) return Status::Failed(error);
      if (now.Id != FileIdentity{}) {
        if (now.Id != wanted.Id) return Status::Failed(kFileNotFound);
        at = &slots_[slotOf_[*f]].handle;
        fresh_.Close();
        continue;
      }
      // A platform that tells no identity by name: the level is opened again below.
    }
    platform::FolderHandle next;
    if (const ErrorCode error = OpenAgain(*f, at, next)) return Status::Failed(error);
    if (checkable && !ownLevel && (held || (!HoldsAll() && !slots_.empty()))) {
      // The held folder is the one just opened: the new opening goes, or is kept.
      if (!held) Keep(*f, std::move(next));
      at = &slots_[slotOf_[*f]].handle;
      fresh_.Close();
      continue;
    }
    fresh_ = std::move(next);
    at = &fresh_;
  }
  return at;
}

ErrorCode VerifiedFolders::OpenForReading(const TFilesListItem& item, platform::FileHandle& file, FileStatus& opened) {
  const Result<const platform::FolderHandle*> folder = Reach(item.Dir);
  if (!folder.IsOk()) return folder.Failure().Code();
  ErrorCode error = file.OpenForReading(**folder, filesList_.EntryNameOf(item), filesList_.Access(item));
  if (error != 0) return error;
  error = file.Describe(opened);
  const FileIdentity listed = filesList_.Identity(item);
  if (error == 0 && listed != FileIdentity{} && opened.Id != listed) error = kReplacedSinceListed;
  if (error != 0) file.Close();
  return error;
}

ErrorCode VerifiedFolders::Stat(const TFilesListItem& item, FileStatus& status) {
  const Result<const platform::FolderHandle*> folder = Reach(item.Dir);
  return !folder.IsOk() ? folder.Failure().Code() : (*folder)->StatEntry(filesList_.EntryNameOf(item), filesList_.Access(item), status);
}

}  // namespace twinspot
