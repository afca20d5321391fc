// The list of every file below the base folder, in walk order: what the walk found of each
// file and folder, for the pass and the report to read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "support/chunked_list.h"
#include "support/name_arena.h"

namespace twinspot {

class WorkerPool;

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

using TFilesListItems = ChunkedList<TFilesListItem>;

class TFilesList {
 public:
  // fileSystem: where the listed files are, for the walk that lists them and for all
  // that reaches them again.
  explicit TFilesList(platform::Env& fileSystem) : fileSystem_(&fileSystem) {}

  platform::Env& FileSystem() const { return *fileSystem_; }
  const TFilesListItems& Items() const { return items_; }
  const std::vector<TFolder>& Folders() const { return folders_; }
  // Of the files listed since the last Restart.
  uint64_t TotalSize() const { return totalSize_; }

  // What the walk fills it by. Restart: Clear, and the total back to zero.
  void Restart();
  // Its index; kOutOfMemory past the folders an item can name.
  Result<uint32_t> AddFolder(TFolder folder);
  // entry: a regular file found in folder. kOutOfMemory when the names pass their limit.
  Status AddFile(uint32_t folder, const TSearchRec& entry);
  // Frees every item and folder; the total stays.
  void Clear();

  // The folder's relative text: its folders joined by the delimiter, none at either end.
  void AppendRelativeDir(std::string& out, uint32_t folder) const;
  // The relative path of an item: its directory with a delimiter, then its name.
  void AppendRelativePath(std::string& out, const TFilesListItem& item) const;
  // The bytes of that path, for an item whose name takes nameSize bytes.
  size_t RelativePathSize(const TFilesListItem& item, size_t nameSize) const {
    const size_t dir = folders_[item.Dir].TextLength;
    return dir == 0 ? nameSize : dir + 1 + nameSize;
  }
  // The same path at out, for text formatted in place, the item's name given; returns its
  // end.
  char* WriteRelativePath(char* out, const TFilesListItem& item, std::string_view name) const;

  std::string_view NameOf(const TFilesListItem& item) const { return names_.NameAt(item.NameOffset); }
  EntryName EntryNameOf(const TFilesListItem& item) const { return EntryName(names_.At(item.NameOffset)); }

  // As the walk found them; the identity is all zero where the listing did not tell it
  // or the file system does not keep it.
  FileIdentity Identity(const TFilesListItem& item) const;
  const platform::AccessName& Access(const TFilesListItem& item) const;

  // Lays the names of the items at order's indices first in the arena, in that order,
  // each followed by its NUL, and the others' after them, so that the pass reads the
  // names of each group together; the room they took before is given back. Only the
  // names' places change. Returns the names laid in order, from the arena's start: each
  // of those items' NameOffset is where its name begins in them. The copying is shared
  // with pool's threads.
  std::string_view LayNamesInOrder(const std::vector<uint32_t>& order, WorkerPool& pool);

  // The walk's folders left open, to reach the files again through them: the walk keeps
  // them here, and the folders that reach the files for the pass take them, once.
  void KeepOpenFolder(TOpenFolder folder) { openFolders_.push_back(std::move(folder)); }
  size_t OpenFolderCount() const { return openFolders_.size(); }
  std::vector<TOpenFolder> TakeOpenFolders() { return std::move(openFolders_); }

 private:
  // The folder's relative text at out; returns its end.
  char* WriteRelativeDir(char* out, uint32_t folder) const;
  platform::Env* fileSystem_;
  TFilesListItems items_;
  std::vector<TFolder> folders_;
  uint64_t totalSize_ = 0;
  NameArena names_;
  // Of the few items marked as having their own, by where the item's name begins.
  std::unordered_map<uint32_t, uint64_t> devices_;
  std::unordered_map<uint32_t, platform::AccessName> accessNames_;
  std::vector<TOpenFolder> openFolders_;
};

}  // namespace twinspot
