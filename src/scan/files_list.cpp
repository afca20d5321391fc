#include "scan/files_list.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "scan/folder_prefetcher.h"
#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

namespace {

struct IdentityHash {
  size_t operator()(const FileIdentity& id) const { return size_t(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device); }
};

// Folders of the walk held open at once; deeper ones are reached again through "..",
// checked against the folder the walk entered.
// A folder is never left out for want of descriptors: that ends the run instead.
bool EndsTheWalk(const Status& status) { return status.Is(kTooManyOpenFiles); }

// One folder on the way down: its listing and its handle (closed when a deeper folder
// needs the room), and how far it has been handled.
struct WalkFrame {
  uint32_t folder;
  FolderSlot* slot;
  size_t next = 0;
  size_t dirTextLength = 0;  // of the walk's directory text before this folder's part
};

}  // namespace

struct TFilesList::Walk {
  Walk(TFilesList& list, const std::string& base) : list(list), base(IncludePathDelimiter(base)) {}

  TFilesList& list;
  const std::string base;  // with its delimiter
  const size_t budget = list.Budget.WalkFolders();
  const size_t keepBudget = list.Budget.KeptFolders();
  std::unordered_set<FileIdentity, IdentityHash> entered;
  // What KeepsIdentities told of each device met so far: a walk meets a few.
  std::vector<std::pair<uint64_t, bool>> deviceKeeps;
  std::vector<WalkFrame> frames;
  std::string dirText;  // of the deepest frame, with its delimiter
  size_t openHandles = 0;
  size_t oldestOpen = 0;  // frames below this index hold no handle
  // Last, so that its threads are gone before anything they use.
  FolderPrefetcher prefetcher{list.Pool, list.Budget.AheadFolders()};

  // These tell a failure that ends the walk, and with it the run.
  Status Run();
  Result<bool> EnterChild(size_t depth, size_t index);
  // Enters the folder in slot, opened and, when listed, listed; else the slot is given back.
  Result<bool> Enter(uint32_t parent, const std::string& name, const platform::AccessName& access, FolderSlot* slot,
                     bool listed);
  Status Leave();
  bool KeepsIdentities(const platform::FolderHandle& folder);
  Status Progress(const TSearchRec& entry) {
    if (list.OnProgress) list.OnProgress(dirText, entry, list.Items.size());
    return list.ProgressFailure ? list.ProgressFailure() : Status::Ok();
  }
};

Status TFilesList::Rescan(const std::string& base) {
  Clear();
  TotalSize = 0;
  return Walk(*this, base).Run();
}

// Pre-order with an explicit stack, so that no depth can exhaust the call stack.
Status TFilesList::Walk::Run() {
  FolderSlot* const root = prefetcher.NewSlot();
  if (!root->Handle.OpenNamed(*list.FileSystem, base).IsOk()) {
    prefetcher.Recycle(root);
    return Status::Ok();
  }
  if (const Result<bool> entered = Enter(TFolder::kNoParent, "", {}, root, false); !entered.IsOk() || !*entered)
    return entered.Failure();
  while (!frames.empty()) {
    const size_t depth = frames.size() - 1;
    WalkFrame& frame = frames[depth];
    if (frame.next == frame.slot->Count) {
      if (const Status left = Leave(); !left.IsOk()) return left;
      continue;
    }
    const size_t index = frame.next++;
    const TSearchRec& entry = frame.slot->Entries[index];
    if (!IsDotEntry(entry.Name)) {
      if (entry.Kind == EntryKind::Directory) {
        const Result<bool> entered = EnterChild(depth, index);
        if (!entered.IsOk()) return entered.Failure();
        if (*entered) continue;  // it reports when it is left
      } else if (entry.Kind == EntryKind::File) {
        if (const Status added = list.Add(frame.folder, entry); !added.IsOk()) return added;
        list.TotalSize += entry.Size;
      }
    }
    if (const Status shown = Progress(entry); !shown.IsOk()) return shown;
  }
  return Status::Ok();
}

Result<bool> TFilesList::Walk::EnterChild(size_t depth, size_t index) {
  FolderSlot& parent = *frames[depth].slot;
  const uint32_t folder = frames[depth].folder;
  const TSearchRec& entry = parent.Entries[index];
  FolderSlot* const ahead = prefetcher.Take(parent, index);
  if (ahead != nullptr) {
    if (EndsTheWalk(ahead->OpenError)) return ahead->OpenError;
    if (!ahead->OpenError.IsOk()) {
      prefetcher.Recycle(ahead);
      return false;
    }
    return Enter(folder, entry.Name, entry.Access, ahead, true);
  }
  if (!parent.Handle.IsOpen()) return false;  // the folder could not be reached again
  FolderSlot* const slot = prefetcher.NewSlot();
  const Status opened = slot->Handle.OpenChild(parent.Handle, entry.Name, entry.Access);
  if (!opened.IsOk()) prefetcher.Recycle(slot);
  if (EndsTheWalk(opened)) return opened;
  if (!opened.IsOk()) return false;
  return Enter(folder, entry.Name, entry.Access, slot, false);
}

Result<bool> TFilesList::Walk::Enter(uint32_t parent, const std::string& name, const platform::AccessName& access,
                             FolderSlot* slot, bool listed) {
  // A directory met again (a bind mount of an ancestor, a loop) is not walked twice.
  const FileIdentity id = slot->Handle.Identity();
  if (id != FileIdentity{} && !entered.insert(id).second) {
    prefetcher.Recycle(slot);
    return false;
  }
  if (!listed) slot->ListError = slot->Handle.List(slot->Entries, slot->Count);
  if (EndsTheWalk(slot->ListError)) return slot->ListError;
  if (openHandles == budget) {
    while (!frames[oldestOpen].slot->Handle.IsOpen()) ++oldestOpen;
    FolderSlot& oldest = *frames[oldestOpen++].slot;
    prefetcher.AwaitAhead(oldest);  // its folders being opened ahead are opened through it
    oldest.Handle.Close();
    --openHandles;
  }
  const size_t dirTextLength = dirText.size();
  if (parent == TFolder::kNoParent) dirText = IncludePathDelimiter(name);
  else dirText.append(name).push_back(platform::PathDelimiter());
  const size_t textLength =
      parent == TFolder::kNoParent ? name.size()
                                   : list.Folders[parent].TextLength + (list.Folders[parent].TextLength != 0) + name.size();
  // An item names its folder in 29 bits: half a billion folders, far more than a list
  // that fits in memory holds.
  if (list.Folders.size() == TFilesListItem::kMostFolders) return Status::Failed(kOutOfMemory);
  list.Folders.push_back(TFolder{parent, name, textLength, id, 0, false, KeepsIdentities(slot->Handle), access});
  frames.push_back(WalkFrame{uint32_t(list.Folders.size() - 1), slot, 0, dirTextLength});
  ++openHandles;
  prefetcher.LookAhead(*slot, 0);
  return true;
}

bool TFilesList::Walk::KeepsIdentities(const platform::FolderHandle& folder) {
  // Asked once a device; a folder of no known identity is asked itself.
  const FileIdentity id = folder.Identity();
  if (id == FileIdentity{}) return folder.KeepsIdentities();
  for (const auto& [device, keeps] : deviceKeeps)
    if (device == id.Device) return keeps;
  deviceKeeps.emplace_back(id.Device, folder.KeepsIdentities());
  return deviceKeeps.back().second;
}

Status TFilesList::Walk::Leave() {
  WalkFrame& childFrame = frames.back();
  FolderSlot& child = *childFrame.slot;
  if (frames.size() > 1) {
    FolderSlot& parent = *frames[frames.size() - 2].slot;
    // A parent closed for room is opened again on the way up: its handle reaches the
    // folders it has still to enter, and beyond it its own parent. ".." is taken only
    // when it is still the very folder the walk came down through.
    if (!parent.Handle.IsOpen()) {
      const Status opened = parent.Handle.OpenParent(child.Handle);
      if (EndsTheWalk(opened)) return opened;
      if (opened.IsOk() && parent.Handle.Identity() != list.Folders[frames[frames.size() - 2].folder].Id) {
        parent.Handle.Close();
      }
      if (parent.Handle.IsOpen()) {
        oldestOpen = frames.size() - 2;
        ++openHandles;
      }
    }
  }
  if (child.Handle.IsOpen()) {
    --openHandles;
    // Kept for reaching its files again, while the budget lasts.
    if (list.openFolders_.size() < keepBudget) {
      list.openFolders_.push_back(TOpenFolder{childFrame.folder, std::move(child.Handle)});
    }
  }
  dirText.resize(childFrame.dirTextLength);
  frames.pop_back();
  prefetcher.Recycle(&child);
  oldestOpen = std::min(oldestOpen, frames.size());
  if (!frames.empty()) {
    WalkFrame& frame = frames.back();
    if (const Status shown = Progress(frame.slot->Entries[frame.next - 1]); !shown.IsOk()) return shown;
    prefetcher.LookAhead(*frame.slot, frame.next);
  }
  return Status::Ok();
}

Status TFilesList::Add(uint32_t folder, const TSearchRec& entry) {
  const Result<uint32_t> name = names_.Add(entry.Name);
  if (!name.IsOk()) return name.Failure();
  TFilesListItem item{*name, folder, 0, entry.Size, entry.Id.Inode};
  TFolder& in = Folders[folder];
  if (entry.Id != FileIdentity{} && !in.EntryDeviceSet) {
    in.EntryDevice = entry.Id.Device;
    in.EntryDeviceSet = true;
  }
  if (entry.Id == FileIdentity{} || !in.KeepsIdentities) item.Marks |= kNoIdentity;
  else if (entry.Id.Device != in.EntryDevice) {
    item.Marks |= kOwnDevice;
    devices_.emplace(item.NameOffset, entry.Id.Device);
  }
  if (!entry.Access.Empty()) {
    item.Marks |= kOwnAccessName;
    accessNames_.emplace(item.NameOffset, entry.Access);
  }
  Items.push_back(item);
  return Status::Ok();
}

FileIdentity TFilesList::Identity(const TFilesListItem& item) const {
  if (item.Marks & kNoIdentity) return {};
  const uint64_t device = (item.Marks & kOwnDevice) ? devices_.at(item.NameOffset) : Folders[item.Dir].EntryDevice;
  return FileIdentity{device, item.Inode};
}

const platform::AccessName& TFilesList::Access(const TFilesListItem& item) const {
  static const platform::AccessName kNameAlone;
  return (item.Marks & kOwnAccessName) ? accessNames_.at(item.NameOffset) : kNameAlone;
}

void TFilesList::GatherNames(const std::vector<uint32_t>& order) {
  // Room for the very names the arena holds: neither this nor an Add below can fail.
  NameArena gathered;
  static_cast<void>(gathered.Reserve(names_.All().size()));
  std::unordered_map<uint32_t, uint64_t> devices;
  std::unordered_map<uint32_t, platform::AccessName> accessNames;
  // What is kept by an item's name follows it to its new place.
  auto move = [&](TFilesListItem& item) {
    const uint32_t to = gathered.Add(NameOf(item)).Value();
    if (item.Marks & kOwnDevice) devices.emplace(to, devices_.at(item.NameOffset));
    if (item.Marks & kOwnAccessName) accessNames.emplace(to, std::move(accessNames_.at(item.NameOffset)));
    item.NameOffset = to;
  };
  std::vector<bool> isGathered(Items.size(), false);
  for (uint32_t i : order) {
    move(Items[i]);
    isGathered[i] = true;
  }
  const size_t bytes = gathered.All().size();
  for (uint32_t i = 0; i < Items.size(); ++i)
    if (!isGathered[i]) move(Items[i]);
  names_ = std::move(gathered);
  devices_ = std::move(devices);
  accessNames_ = std::move(accessNames);
  gatheredSize_ = bytes;
}

void TFilesList::Clear() {
  Items.clear();
  names_.Clear();
  gatheredSize_ = 0;
  devices_.clear();
  accessNames_.clear();
  Folders.clear();
  Folders.shrink_to_fit();
  openFolders_.clear();
}

void TFilesList::AppendRelativeDir(std::string& out, uint32_t folder) const {
  // Filled from its end, one folder at a time up the parents: no recursion, whatever
  // the depth.
  const size_t start = out.size();
  out.resize(start + Folders[folder].TextLength);
  char* const first = out.data() + start;
  char* end = out.data() + out.size();
  for (uint32_t f = folder;; f = Folders[f].Parent) {
    const std::string& name = Folders[f].Name;
    end -= name.size();
    std::memcpy(end, name.data(), name.size());
    if (end == first) break;
    *--end = platform::PathDelimiter();
  }
}

void TFilesList::AppendRelativePath(std::string& out, const TFilesListItem& item) const {
  const size_t start = out.size();
  AppendRelativeDir(out, item.Dir);
  if (out.size() != start) out.push_back(platform::PathDelimiter());
  out.append(NameOf(item));
}

}  // namespace twinspot
