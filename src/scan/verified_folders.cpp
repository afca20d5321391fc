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

Status OpenWalkedFolder(const TFilesList& filesList, const std::string& base, uint32_t folder,
                        const platform::FolderHandle* parent, platform::FolderHandle& handle) {
  const TFolder& wanted = filesList.Folders[folder];
  const Status opened = parent == nullptr ? handle.OpenNamed(*filesList.FileSystem, base + wanted.Name)
                                          : handle.OpenChild(*parent, wanted.Name, wanted.Access);
  if (!opened.IsOk()) return opened;
  // Another folder in its place is, for this run, the folder gone. Where identities are
  // not kept, its name is all that tells it.
  if (wanted.KeepsIdentities && wanted.Id != FileIdentity{} && handle.Identity() != wanted.Id) {
    handle.Close();
    return Status::Failed(kFileNotFound);
  }
  return Status::Ok();
}

Status VerifiedFolders::Open(uint32_t folder, platform::FolderHandle& handle) const {
  const uint32_t parent = filesList_.Folders[folder].Parent;
  return OpenWalkedFolder(filesList_, base_, folder, parent == TFolder::kNoParent ? nullptr : &slots_[slotOf_[parent]].handle,
                          handle);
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
  std::vector<Status> unreachable(filesList_.Folders.size());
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
    if (unreachable[folder].IsOk()) Keep(folder, std::move(handle));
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

Result<const platform::FolderHandle*> VerifiedFolders::Reach(uint32_t folder) {
  if (slotOf_[folder] != kNone) return &slots_[slotOf_[folder]].handle;
  if (!unreachable_.empty()) return unreachable_[folder];
  way_.clear();
  for (uint32_t f = folder; f != TFolder::kNoParent && slotOf_[f] == kNone; f = filesList_.Folders[f].Parent)
    way_.push_back(f);
  for (auto f = way_.rbegin(); f != way_.rend(); ++f) {
    platform::FolderHandle handle;
    if (const Status opened = Open(*f, handle); !opened.IsOk()) return opened;
    Keep(*f, std::move(handle));
  }
  return &slots_[slotOf_[folder]].handle;
}

Result<ListedOpening> VerifiedFolders::OpenForReading(const TFilesListItem& item, platform::FileHandle& file) {
  const Result<const platform::FolderHandle*> folder = Reach(item.Dir);
  if (!folder.IsOk()) return folder.Failure();
  if (const Status opened = file.OpenForReading(**folder, filesList_.EntryNameOf(item), filesList_.Access(item));
      !opened.IsOk())
    return opened;
  const Result<FileStatus> opened = file.Describe();
  if (!opened.IsOk()) {
    static_cast<void>(file.Close());  // only read
    return opened.Failure();
  }
  const FileIdentity listed = filesList_.Identity(item);
  const bool replaced = listed != FileIdentity{} && opened->Id != listed;
  if (replaced) static_cast<void>(file.Close());
  return ListedOpening{replaced, *opened};
}

Result<FileStatus> VerifiedFolders::Stat(const TFilesListItem& item) {
  const Result<const platform::FolderHandle*> folder = Reach(item.Dir);
  if (!folder.IsOk()) return folder.Failure();
  return (*folder)->StatEntry(filesList_.EntryNameOf(item), filesList_.Access(item));
}

}  // namespace twinspot
