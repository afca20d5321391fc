#include "scan/verified_folders.h"

#include <algorithm>

#include "support/text.h"

namespace twinspot {

VerifiedFolders::Lease& VerifiedFolders::Lease::operator=(Lease&& other) noexcept {
  if (this == &other) return *this;
  if (pins_ != nullptr) pins_->fetch_sub(1, std::memory_order_release);
  handle_ = other.handle_ == &other.own_ ? &own_ : other.handle_;
  pins_ = other.pins_;
  own_ = std::move(other.own_);
  other.handle_ = nullptr;
  other.pins_ = nullptr;
  return *this;
}

VerifiedFolders::Lease::~Lease() {
  if (pins_ != nullptr) pins_->fetch_sub(1, std::memory_order_release);
}

VerifiedFolders::VerifiedFolders(TFilesList& filesList, std::string base, size_t budget)
    : filesList_(filesList),
      base_(IncludePathDelimiter(base)),
      // No more slots than folders: a small tree's set takes little room, whatever the budget.
      slotCount_(std::max<size_t>(std::min(budget, filesList.Folders().size()), 1)),
      slots_(new Slot[slotCount_]),
      capacity_(slotCount_),
      slotOf_(filesList.Folders().size(), kNone),
      folderIn_(slotCount_, kNone) {
  // What the walk opened is the folder it entered: nothing to check again.
  MutexLock lock(mutex_);
  for (TOpenFolder& open : filesList.TakeOpenFolders()) {
    platform::FolderHandle leaving;
    const Lease kept = KeepLocked(open.Folder, std::move(open.Handle), leaving);
  }
}

Status VerifiedFolders::OpenAgain(uint32_t folder, const platform::FolderHandle* parent,
                                  platform::FolderHandle& handle) const {
  const TFolder& wanted = filesList_.Folders()[folder];
  const Status opened = parent == nullptr ? handle.OpenNamed(filesList_.FileSystem(), base_ + wanted.Name)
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

VerifiedFolders::Lease VerifiedFolders::LendLocked(uint32_t slot) {
  slots_[slot].pins.fetch_add(1, std::memory_order_relaxed);
  return Lease(&slots_[slot].handle, &slots_[slot].pins);
}

VerifiedFolders::Lease VerifiedFolders::KeepLocked(uint32_t folder, platform::FolderHandle handle,
                                                   platform::FolderHandle& leaving) {
  if (slotOf_[folder] != kNone) {
    leaving = std::move(handle);
    return LendLocked(slotOf_[folder]);
  }
  // Round robin: the folders of one size group are mostly met together.
  for (size_t tries = 0; tries < capacity_; ++tries) {
    const size_t slot = nextVictim_;
    nextVictim_ = (nextVictim_ + 1) % capacity_;
    // Its last lease has ended before this: nobody reads its handle any more.
    if (slots_[slot].pins.load(std::memory_order_acquire) != 0) continue;
    if (folderIn_[slot] != kNone) slotOf_[folderIn_[slot]] = kNone;
    leaving = std::move(slots_[slot].handle);
    slots_[slot].handle = std::move(handle);
    folderIn_[slot] = folder;
    slotOf_[folder] = uint32_t(slot);
    return LendLocked(uint32_t(slot));
  }
  return Lease(std::move(handle));
}

void VerifiedFolders::EmptyLocked(size_t slot) {
  if (folderIn_[slot] != kNone) slotOf_[folderIn_[slot]] = kNone;
  folderIn_[slot] = kNone;
  slots_[slot].handle.Close();
}

bool VerifiedFolders::HoldAll() {
  MutexLock lock(mutex_);
  if (filesList_.Folders().size() > capacity_) return false;
  std::vector<Status> unreachable(filesList_.Folders().size());
  // Parents come before their children in the walk's table.
  for (uint32_t folder = 0; folder < filesList_.Folders().size(); ++folder) {
    if (slotOf_[folder] != kNone) continue;
    const uint32_t parent = ParentOf(folder);
    if (parent != TFolder::kNoParent && slotOf_[parent] == kNone) {
      unreachable[folder] = unreachable[parent];
      continue;
    }
    platform::FolderHandle handle, leaving;
    unreachable[folder] =
        OpenAgain(folder, parent == TFolder::kNoParent ? nullptr : &slots_[slotOf_[parent]].handle, handle);
    if (unreachable[folder].IsOk()) {
      const Lease kept = KeepLocked(folder, std::move(handle), leaving);
    }
  }
  all_.assign(filesList_.Folders().size(), nullptr);
  for (uint32_t folder = 0; folder < filesList_.Folders().size(); ++folder)
    if (slotOf_[folder] != kNone) all_[folder] = &slots_[slotOf_[folder]].handle;
  unreachable_ = std::move(unreachable);
  return true;
}

void VerifiedFolders::CloseAll() {
  MutexLock lock(mutex_);
  for (size_t slot = 0; slot < slotCount_; ++slot) EmptyLocked(slot);
  all_.clear();
  unreachable_.clear();
}

void VerifiedFolders::HoldAtMost(size_t folders) {
  MutexLock lock(mutex_);
  if (folders >= capacity_) return;
  for (size_t slot = folders; slot < capacity_; ++slot) EmptyLocked(slot);
  capacity_ = folders;
  nextVictim_ = 0;
  all_.clear();
  unreachable_.clear();
}

Result<VerifiedFolders::Lease> VerifiedFolders::Reach(uint32_t folder) {
  if (!all_.empty()) {
    if (all_[folder] == nullptr) return unreachable_[folder];
    return Lease(all_[folder], nullptr);
  }
  // Down from the nearest folder held, the one above held (lent) while the next is opened.
  Lease at(nullptr, nullptr);  // none above the top
  uint32_t above = folder;
  {
    MutexLock lock(mutex_);
    while (above != TFolder::kNoParent && slotOf_[above] == kNone) above = ParentOf(above);
    if (above != TFolder::kNoParent) at = LendLocked(slotOf_[above]);
  }
  while (above != folder) {
    uint32_t next = folder;
    while (ParentOf(next) != above) next = ParentOf(next);
    platform::FolderHandle handle, leaving;
    if (const Status opened = OpenAgain(next, at.handle_, handle); !opened.IsOk()) return opened;
    {
      MutexLock lock(mutex_);
      at = KeepLocked(next, std::move(handle), leaving);
    }
    above = next;
  }
  return at;
}

Result<const platform::FolderHandle*> VerifiedFolders::ReachInTree(uint32_t folder) {
  MutexLock lock(mutex_);
  return GoDown(folder, false);
}

Result<platform::FolderHandle> VerifiedFolders::OpenInTree(uint32_t folder) {
  MutexLock lock(mutex_);
  const Result<const platform::FolderHandle*> reached = GoDown(folder, true);
  if (!reached.IsOk()) return reached.Failure();
  return std::move(fresh_);
}

Result<const platform::FolderHandle*> VerifiedFolders::GoDown(uint32_t folder, bool own) {
  way_.clear();
  for (uint32_t f = folder; f != TFolder::kNoParent; f = ParentOf(f)) way_.push_back(f);
  fresh_.Close();
  const platform::FolderHandle* at = nullptr;  // the level reached so far, checked
  for (auto f = way_.rbegin(); f != way_.rend(); ++f) {
    const TFolder& wanted = filesList_.Folders()[*f];
    const bool ownLevel = own && f + 1 == way_.rend();
    const bool checkable = wanted.KeepsIdentities && wanted.Id != FileIdentity{};
    const bool held = slotOf_[*f] != kNone;
    if (held && checkable && !ownLevel && at != nullptr) {
      // A held folder is the very one walked: left to check is that its name in the
      // level above leads to it now.
      const Result<FileStatus> now = at->StatEntry(wanted.Name, wanted.Access);
      if (!now.IsOk()) return now.Failure();
      if (now->Id != FileIdentity{}) {
        if (now->Id != wanted.Id) return Status::Failed(kFileNotFound);
        at = &slots_[slotOf_[*f]].handle;
        fresh_.Close();
        continue;
      }
      // A platform that tells no identity by name: the level is opened again below.
    }
    platform::FolderHandle next;
    if (const Status opened = OpenAgain(*f, at, next); !opened.IsOk()) return opened;
    if (checkable && !ownLevel && (held || (!HoldsAll() && capacity_ != 0))) {
      // The held folder is the one just opened: the new opening goes, or is kept (no
      // lease is out while the set is asked this way, so a slot is free).
      if (!held) {
        platform::FolderHandle leaving;
        const Lease kept = KeepLocked(*f, std::move(next), leaving);
      }
      if (slotOf_[*f] != kNone) {
        at = &slots_[slotOf_[*f]].handle;
        fresh_.Close();
        continue;
      }
    }
    fresh_ = std::move(next);
    at = &fresh_;
  }
  return at;
}

Result<ListedOpening> VerifiedFolders::OpenForReading(const TFilesListItem& item, platform::FileHandle& file) {
  const Result<Lease> folder = Reach(item.Dir);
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
  const Result<Lease> folder = Reach(item.Dir);
  if (!folder.IsOk()) return folder.Failure();
  return (*folder)->StatEntry(filesList_.EntryNameOf(item), filesList_.Access(item));
}

}  // namespace twinspot
