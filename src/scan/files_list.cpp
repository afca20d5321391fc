#include "scan/files_list.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

namespace {

struct IdentityHash {
  size_t operator()(const FileIdentity& id) const { return size_t(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device); }
};

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Folders of the walk held open at once; deeper ones are reached again through "..",
// checked against the folder the walk entered.
// A folder is never left out for want of descriptors: that ends the run instead.
void FailOnDescriptorShortage(ErrorCode error) {
  if (error == kTooManyOpenFiles) FailInOut(error);
}

size_t WalkFolderBudget() { return std::clamp<size_t>(platform::DescriptorLimit() / 8, 2, 256); }

// One folder on the way down: its listing, how far it has been handled, and its handle,
// closed when a deeper folder needs the room.
struct WalkFrame {
  uint32_t folder;
  platform::FolderHandle handle;
  size_t next = 0;
  size_t count = 0;
  size_t dirTextLength = 0;  // of the walk's directory text before this folder's part
};

}  // namespace

size_t OpenFolderBudget() { return std::clamp<size_t>(platform::DescriptorLimit() / 4, 2, 4096); }

struct TFilesList::Walk {
  Walk(TFilesList& list, const std::string& base, TScanFlags flags, bool recurse)
      : list(list), base(IncludePathDelimiter(base)), flags(flags), recurse(recurse) {}

  TFilesList& list;
  const std::string base;  // with its delimiter
  const TScanFlags flags;
  const bool recurse;
  const size_t budget = WalkFolderBudget();
  const size_t keepBudget = OpenFolderBudget();
  std::unordered_set<FileIdentity, IdentityHash> entered;
  std::vector<WalkFrame> frames;
  std::vector<std::vector<TSearchRec>> listings;  // one per depth, reused
  std::string dirText;                            // of the deepest frame, with its delimiter
  size_t openHandles = 0;
  size_t oldestOpen = 0;  // frames below this index hold no handle

  void Run(const std::string& dir);
  bool EnterChild(size_t depth, const TSearchRec& entry);
  bool Enter(uint32_t parent, const std::string& name, const platform::AccessName& access,
             platform::FolderHandle handle);
  void Leave();
  void Progress(const TSearchRec& entry) {
    if (list.OnProgress) list.OnProgress(dirText, entry, list.Items.size());
  }
};

void TFilesList::Rescan(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse) {
  Clear();
  TotalSize = 0;
  ScanTree(base, dir, flags, recurse);
}

void TFilesList::ScanTree(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse) {
  Walk walk(*this, base, flags, recurse);
  walk.Run(dir);
}

// Pre-order with an explicit stack, so that no depth can exhaust the call stack.
void TFilesList::Walk::Run(const std::string& dir) {
  platform::FolderHandle root;
  if (root.OpenNamed(*list.FileSystem, base + dir) != 0 || !Enter(TFolder::kNoParent, dir, {}, std::move(root))) return;
  while (!frames.empty()) {
    const size_t depth = frames.size() - 1;
    WalkFrame& frame = frames[depth];
    if (frame.next == frame.count) {
      Leave();
      continue;
    }
    const TSearchRec& entry = listings[depth][frame.next++];
    if (!IsDotEntry(entry.Name)) {
      if (entry.Kind == EntryKind::Directory) {
        if (flags & sfDirs) list.Items.push_back(TFilesListItem{frame.folder, entry});
        if (recurse && EnterChild(depth, entry)) continue;  // it reports when it is left
      } else if (entry.Kind == EntryKind::File && (flags & sfFiles)) {
        list.Items.push_back(TFilesListItem{frame.folder, entry});
        list.TotalSize += entry.Size;
      }
    }
    Progress(entry);
  }
}

bool TFilesList::Walk::EnterChild(size_t depth, const TSearchRec& entry) {
  const WalkFrame& frame = frames[depth];
  if (!frame.handle.IsOpen()) return false;  // the folder could not be reached again
  platform::FolderHandle child;
  const ErrorCode error = child.OpenChild(frame.handle, entry.Name, entry.Access);
  FailOnDescriptorShortage(error);
  return error == 0 && Enter(frame.folder, entry.Name, entry.Access, std::move(child));
}

bool TFilesList::Walk::Enter(uint32_t parent, const std::string& name, const platform::AccessName& access,
                             platform::FolderHandle handle) {
  // A directory met again (a bind mount of an ancestor, a loop) is not walked twice.
  const FileIdentity id = handle.Identity();
  if (id != FileIdentity{} && !entered.insert(id).second) return false;
  const size_t depth = frames.size();
  if (listings.size() == depth) listings.emplace_back();
  size_t count = 0;
  const ErrorCode error = handle.List(listings[depth], count);
  FailOnDescriptorShortage(error);
  if (openHandles == budget) {
    while (!frames[oldestOpen].handle.IsOpen()) ++oldestOpen;
    frames[oldestOpen++].handle.Close();
    --openHandles;
  }
  const size_t dirTextLength = dirText.size();
  if (parent == TFolder::kNoParent) dirText = IncludePathDelimiter(name);
  else dirText.append(name).push_back(platform::PathDelimiter());
  const size_t textLength =
      parent == TFolder::kNoParent ? name.size()
                                   : list.Folders[parent].TextLength + (list.Folders[parent].TextLength != 0) + name.size();
  list.Folders.push_back(TFolder{parent, name, textLength, id, access});
  frames.push_back(WalkFrame{uint32_t(list.Folders.size() - 1), std::move(handle), 0, count, dirTextLength});
  ++openHandles;
  return true;
}

void TFilesList::Walk::Leave() {
  WalkFrame& child = frames.back();
  if (frames.size() > 1) {
    WalkFrame& parent = frames[frames.size() - 2];
    // A parent closed for room is opened again on the way up: its handle reaches the
    // folders it has still to enter, and beyond it its own parent. ".." is taken only
    // when it is still the very folder the walk came down through.
    if (!parent.handle.IsOpen()) {
      const ErrorCode error = parent.handle.OpenParent(child.handle);
      FailOnDescriptorShortage(error);
      if (error == 0 && parent.handle.Identity() != list.Folders[parent.folder].Id) parent.handle.Close();
      if (parent.handle.IsOpen()) {
        oldestOpen = frames.size() - 2;
        ++openHandles;
      }
    }
  }
  if (child.handle.IsOpen()) {
    --openHandles;
    // Kept for reaching its files again, while the budget lasts.
    if (list.openFolders_.size() < keepBudget) list.openFolders_.push_back(TOpenFolder{child.folder, std::move(child.handle)});
  }
  dirText.resize(child.dirTextLength);
  frames.pop_back();
  oldestOpen = std::min(oldestOpen, frames.size());
  if (!frames.empty()) Progress(listings[frames.size() - 1][frames.back().next - 1]);
}

void TFilesList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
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
  out.append(item.SearchRec.Name);
}

}  // namespace twinspot
