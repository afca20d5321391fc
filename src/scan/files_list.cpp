#include "scan/files_list.h"

#include <unordered_set>

#include "support/text.h"

namespace twinspot {

namespace {
struct IdentityHash {
  size_t operator()(const FileIdentity& id) const { return size_t(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device); }
};

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }
}  // namespace

struct TFilesList::Walk {
  std::string base;  // with its delimiter
  TScanFlags flags;
  bool recurse;
  std::unordered_set<FileIdentity, IdentityHash> entered;
};

void TFilesList::Rescan(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse) {
  Clear();
  TotalSize = 0;
  ScanTree(base, dir, flags, recurse);
}

void TFilesList::ScanTree(const std::string& base, const std::string& dir, TScanFlags flags, bool recurse) {
  Walk walk{IncludePathDelimiter(base), flags, recurse, {}};
  platform::DirectoryReader reader;
  if (!reader.Open(walk.base + dir)) return;
  walk.entered.insert(reader.Identity());
  dirs_.push_back(dir);
  ScanDirectory(walk, reader, &dirs_.back());
}

void TFilesList::ScanDirectory(Walk& walk, platform::DirectoryReader& reader, const std::string* dir) {
  const std::string dirWithDelimiter = IncludePathDelimiter(*dir);
  TSearchRec entry;
  while (reader.Next(entry)) {
    if (!IsDotEntry(entry.Name)) {
      if (entry.Kind == EntryKind::Directory) {
        if (walk.flags & sfDirs) Items.push_back(TFilesListItem{dir, entry});
        if (walk.recurse) {
          platform::DirectoryReader child;
          // A directory met again (a bind mount of an ancestor, a loop) is not walked twice.
          if (child.OpenChild(reader, entry.Name) && walk.entered.insert(child.Identity()).second) {
            dirs_.push_back(dirWithDelimiter + entry.Name);
            ScanDirectory(walk, child, &dirs_.back());
          }
        }
      } else if (entry.Kind == EntryKind::File && (walk.flags & sfFiles)) {
        Items.push_back(TFilesListItem{dir, entry});
        TotalSize += entry.Size;
      }
    }
    if (OnProgress) OnProgress(walk.base, dirWithDelimiter, entry, Items.size());
  }
}

void TFilesList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
  dirs_.clear();
}

void AppendRelativePath(std::string& out, const TFilesListItem& item) {
  if (!item.Dir->empty()) {
    out.append(*item.Dir);
    out.push_back(platform::PathDelimiter());
  }
  out.append(item.SearchRec.Name);
}

std::string RelativePath(const TFilesListItem& item) {
  std::string path;
  AppendRelativePath(path, item);
  return path;
}

}  // namespace twinspot
