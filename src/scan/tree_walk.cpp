#include "scan/tree_walk.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scan/folder_prefetcher.h"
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

struct TreeWalk::Walk {
  Walk(const WalkSettings& settings, TFilesList& list, const std::string& base)
      : settings(settings), list(list), base(IncludePathDelimiter(base)) {}

  const WalkSettings& settings;
  TFilesList& list;
  const std::string base;  // with its delimiter
  const size_t budget = settings.Budget.WalkFolders();
  const size_t keepBudget = settings.Budget.KeptFolders();
  std::unordered_set<FileIdentity, IdentityHash> entered;
  // What KeepsIdentities told of each device met so far: a walk meets a few.
  std::vector<std::pair<uint64_t, bool>> deviceKeeps;
  std::vector<WalkFrame> frames;
  std::string dirText;  // of the deepest frame, with its delimiter
  size_t openHandles = 0;
  size_t oldestOpen = 0;  // frames below this index hold no handle
  // Last, so that its threads are gone before anything they use.
  FolderPrefetcher prefetcher{settings.Pool, settings.Budget.AheadFolders()};

  // These tell a failure that ends the walk, and with it the run.
  Status Run();
  Result<bool> EnterChild(size_t depth, size_t index);
  // Enters the folder in slot, opened and, when listed, listed; else the slot is given back.
  Result<bool> Enter(uint32_t parent, const std::string& name, const platform::AccessName& access, FolderSlot* slot,
                     bool listed);
  Status Leave();
  bool KeepsIdentities(const platform::FolderHandle& folder);
  Status Progress(const TSearchRec& entry) {
    if (settings.OnProgress) settings.OnProgress(dirText, entry, list.Items().size());
    return settings.ProgressFailure ? settings.ProgressFailure() : Status::Ok();
  }
};

Status TreeWalk::Fill(TFilesList& list, const std::string& base) const {
  list.Restart();
  return Walk(settings_, list, base).Run();
}

// Pre-order with an explicit stack, so that no depth can exhaust the call stack.
Status TreeWalk::Walk::Run() {
  FolderSlot* const root = prefetcher.NewSlot();
  if (!root->Handle.OpenNamed(list.FileSystem(), base).IsOk()) {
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
        if (const Status added = list.AddFile(frame.folder, entry); !added.IsOk()) return added;
      }
    }
    if (const Status shown = Progress(entry); !shown.IsOk()) return shown;
  }
  return Status::Ok();
}

Result<bool> TreeWalk::Walk::EnterChild(size_t depth, size_t index) {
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
  FolderSlot* const slot = prefetcher.NewSlot(&parent, index);
  const Status opened = slot->Handle.OpenChild(parent.Handle, entry.Name, entry.Access);
  if (!opened.IsOk()) prefetcher.Recycle(slot);
  if (EndsTheWalk(opened)) return opened;
  if (!opened.IsOk()) return false;
  return Enter(folder, entry.Name, entry.Access, slot, false);
}

Result<bool> TreeWalk::Walk::Enter(uint32_t parent, const std::string& name, const platform::AccessName& access,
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
  const size_t parentLength = parent == TFolder::kNoParent ? 0 : list.Folders()[parent].TextLength;
  const size_t textLength = parentLength + (parentLength != 0) + name.size();
  const Result<uint32_t> added =
      list.AddFolder(TFolder{parent, name, textLength, id, 0, false, KeepsIdentities(slot->Handle), access});
  if (!added.IsOk()) return added.Failure();
  frames.push_back(WalkFrame{*added, slot, 0, dirTextLength});
  ++openHandles;
  prefetcher.LookAhead(*slot, 0);
  return true;
}

bool TreeWalk::Walk::KeepsIdentities(const platform::FolderHandle& folder) {
  // Asked once a device; a folder of no known identity is asked itself.
  const FileIdentity id = folder.Identity();
  if (id == FileIdentity{}) return folder.KeepsIdentities();
  for (const auto& [device, keeps] : deviceKeeps)
    if (device == id.Device) return keeps;
  deviceKeeps.emplace_back(id.Device, folder.KeepsIdentities());
  return deviceKeeps.back().second;
}

Status TreeWalk::Walk::Leave() {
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
      if (opened.IsOk() && parent.Handle.Identity() != list.Folders()[frames[frames.size() - 2].folder].Id) {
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
    if (list.OpenFolderCount() < keepBudget) {
      list.KeepOpenFolder(TOpenFolder{childFrame.folder, std::move(child.Handle)});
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

}  // namespace twinspot
