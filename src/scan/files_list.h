// The list of every file below the base folder, in walk order, and the walk that fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "support/chunked_list.h"
#include "support/descriptor_budget.h"
#include "support/name_arena.h"
#include "support/worker_pool.h"

namespace twinspot {

// A folder the walk entered. Its relative text is its parent's text, a delimiter and
// Name; the walk's first folder, the base, has no parent and no Name.
struct TFolder {
  static constexpr uint32_t kNoParent = UINT32_MAX;
  uint32_t Parent = kNoParent;
  std::string Name;
  size_t TextLength = 0;  // of its whole relative text
  FileIdentity Id;        // as the walk found it when it entered the folder
  // The device of its first listed entry that told one, which its other entries share
  // but for a few (on an overlay, a folder's files may each be on their layer's device).
  uint64_t EntryDevice = 0;
  bool EntryDeviceSet = false;
  // Whether its file system keeps identities (FolderHandle::KeepsIdentities). Where it
  // does not, neither the folder nor its files are held to theirs: they are reached by
  // their names alone, and size and times stand for the rest.
  bool KeepsIdentities = true;
  [[no_unique_address]] platform::AccessName Access;  // with Name, what the folder is reached by
};

// One listed entry, in 24 bytes: a million files are a million of these. Its name is
// kept in the list's arena (TFilesList::NameOf), its device with its folder
// (TFilesList::Identity puts them together), and what only a few entries have beside the
// list. Its times are not kept: the comparison takes them as it opens the file, for the
// few found to have a twin.
struct TFilesListItem {
  static constexpr uint32_t kMostFolders = uint32_t(1) << 29;
  uint32_t NameOffset;  // where its name begins in the list's arena, ended by a NUL
  uint32_t Dir : 29;    // the folder the entry was found in: an index into TFilesList::Folders
  uint32_t Marks : 3;   // of ItemMark
  uint64_t Size;
  uint64_t Inode;
};
static_assert(sizeof(TFilesListItem) == 24);

enum ItemMark : uint8_t {
  kNoIdentity = 1,     // the listing did not tell it, or its file system does not keep it
  kOwnDevice = 2,      // not the one its folder's entries share
  kOwnAccessName = 4,  // reached by more than its name
};

// A folder the walk left open.
struct TOpenFolder {
  uint32_t Folder;
  platform::FolderHandle Handle;
};

// Called for every entry read, "." and ".." included; a directory's call comes after
// its subtree. dir ends in a delimiter (it is empty at the top level); count is the
// number of items listed so far.
using TScanProgressProc = std::function<void(const std::string& dir, const TSearchRec& entry, size_t count)>;

using TFilesListItems = ChunkedList<TFilesListItem>;

class TFilesList {
 public:
  TFilesListItems Items;
  std::vector<TFolder> Folders;
  uint64_t TotalSize = 0;
  TScanProgressProc OnProgress;
  // Asked after each progress call, where set: a failure it tells (the progress could
  // not be shown) ends the walk with it.
  std::function<Status()> ProgressFailure;
  // fileSystem: where the walk reads the tree.
  explicit TFilesList(platform::Env& fileSystem) : FileSystem(&fileSystem), Budget(fileSystem.DescriptorLimit()) {}

  // Where the walk reads the tree.
  platform::Env* FileSystem;
  // The folders the walk holds open, on its way and ahead of it, and leaves open.
  DescriptorBudget Budget;
  // Threads that open and list ahead the folders the walk will enter; none where it is
  // null. The list, its order and the progress do not depend on it.
  WorkerPool* Pool = nullptr;

  // Clear, TotalSize reset, then walks base in pre-order, listing its regular files. A
  // directory that cannot be opened yields nothing; no directory is entered twice in one
  // walk. Only a bounded number of folders is held open, whatever the depth. The failure
  // that ends the run: the descriptors run out, the list passes its limits
  // (kOutOfMemory), or the progress fails.
  Status Rescan(const std::string& base);
  // Frees every item and folder; TotalSize stays.
  void Clear();

  // The folder's relative text: its folders joined by the delimiter, none at either end.
  void AppendRelativeDir(std::string& out, uint32_t folder) const;
  // The relative path of an item: its directory with a delimiter, then its name.
  void AppendRelativePath(std::string& out, const TFilesListItem& item) const;

  std::string_view NameOf(const TFilesListItem& item) const { return names_.NameAt(item.NameOffset); }
  EntryName EntryNameOf(const TFilesListItem& item) const { return EntryName(names_.At(item.NameOffset)); }

  // Puts the names of the items at order's indices first in the arena, in that order,
  // each followed by its NUL, and the others' after them; the room they took before is
  // given back. Only the names' places change.
  void GatherNames(const std::vector<uint32_t>& order);
  // The names gathered last, from the arena's start: each item's NameOffset is where its
  // name begins in them. Empty before.
  std::string_view GatheredNames() const { return names_.All().substr(0, gatheredSize_); }

  // As the walk found them; the identity is all zero where the listing did not tell it
  // or the file system does not keep it.
  FileIdentity Identity(const TFilesListItem& item) const;
  const platform::AccessName& Access(const TFilesListItem& item) const;

  // The folders the last walk left open, at most Budget.KeptFolders(); taken once.
  std::vector<TOpenFolder> TakeOpenFolders() { return std::move(openFolders_); }

 private:
  struct Walk;
  Status Add(uint32_t folder, const TSearchRec& entry);

  NameArena names_;
  size_t gatheredSize_ = 0;
  // Of the few items marked as having their own, by where the item's name begins.
  std::unordered_map<uint32_t, uint64_t> devices_;
  std::unordered_map<uint32_t, platform::AccessName> accessNames_;
  std::vector<TOpenFolder> openFolders_;
};

}  // namespace twinspot
