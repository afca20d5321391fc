// The list of every file below the base folder, in walk order, and the walk that fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/chunked_list.h"
#include "support/descriptor_budget.h"
#include "support/worker_pool.h"

namespace twinspot {

enum TScanFlag : uint8_t { sfDirs = 1, sfFiles = 2 };
using TScanFlags = uint8_t;

// A folder the walk entered. Its relative text is its parent's text, a delimiter and
// Name; the walk's first folder has no parent and Name is its whole relative text.
struct TFolder {
  static constexpr uint32_t kNoParent = UINT32_MAX;
  uint32_t Parent = kNoParent;
  std::string Name;
  size_t TextLength = 0;  // of its whole relative text
  FileIdentity Id;        // as the walk found it when it entered the folder
  [[no_unique_address]] platform::AccessName Access;  // with Name, what the folder is reached by
};

struct TFilesListItem {
  uint32_t Dir;  // the folder the entry was found in: an index into TFilesList::Folders
  TSearchRec SearchRec;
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
  // Where the walk reads the tree: the system's, unless a test puts another in its place.
  platform::Env* FileSystem = &platform::SystemEnv();
  // The folders the walk holds open, on its way and ahead of it, and leaves open.
  DescriptorBudget Budget{platform::DescriptorLimit()};
  // Threads that open and list ahead the folders the walk will enter; none where it is
  // null. The list, its order and the progress do not depend on it.
  WorkerPool* Pool = nullptr;

  // Clear, TotalSize reset, then ScanTree.
  void Rescan(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse);
  // Walks dir below base in pre-order, appending to Items. A directory that cannot be
  // opened yields nothing; no directory is entered twice in one walk. Only a bounded
  // number of folders is held open, whatever the depth.
  void ScanTree(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse);
  // Frees every item and folder; TotalSize stays.
  void Clear();

  // The folder's relative text: its folders joined by the delimiter, none at either end.
  void AppendRelativeDir(std::string& out, uint32_t folder) const;
  // The relative path of an item: its directory with a delimiter, then its name.
  void AppendRelativePath(std::string& out, const TFilesListItem& item) const;

  // The folders the last walk left open, at most Budget.KeptFolders(); taken once.
  std::vector<TOpenFolder> TakeOpenFolders() { return std::move(openFolders_); }

 private:
  struct Walk;
  std::vector<TOpenFolder> openFolders_;
};

}  // namespace twinspot
