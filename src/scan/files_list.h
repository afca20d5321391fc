// The list of every file below the base folder, in walk order, and the walk that fills it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace twinspot {

enum TScanFlag : uint8_t { sfDirs = 1, sfFiles = 2 };
using TScanFlags = uint8_t;

struct TFilesListItem {
  // The relative directory the entry was found in: empty at the top level, else its
  // folders joined by the delimiter with none at either end. Shared by every item of
  // that directory.
  const std::string* Dir;
  TSearchRec SearchRec;
};

// Called for every entry read, "." and ".." included; a directory's call comes after
// its subtree. base and dir end in a delimiter (dir is empty at the top level); count is
// the number of items listed so far.
using TScanProgressProc =
    std::function<void(const std::string& base, const std::string& dir, const TSearchRec& entry, size_t count)>;

class TFilesList {
 public:
  std::vector<TFilesListItem> Items;
  uint64_t TotalSize = 0;
  TScanProgressProc OnProgress;

  // Clear, TotalSize reset, then ScanTree.
  void Rescan(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse);
  // Walks dir below base in pre-order, appending to Items. A directory that cannot be
  // opened yields nothing; no directory is entered twice in one walk.
  void ScanTree(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse);
  // Frees every item; TotalSize stays.
  void Clear();

 private:
  struct Walk;
  void ScanDirectory(Walk& walk, platform::DirectoryReader& reader, const std::string* dir);
  std::deque<std::string> dirs_;  // the shared directory texts; a deque never moves them
};

// The relative path of an item: its directory with a delimiter, then its name.
void AppendRelativePath(std::string& out, const TFilesListItem& item);
std::string RelativePath(const TFilesListItem& item);

}  // namespace twinspot
