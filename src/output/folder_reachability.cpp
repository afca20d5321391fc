/*
 * Collects the folder's ancestors bottom up, then opens them top down, each through the handle of
 * the one above.
 */
#include "output/folder_reachability.h"

#include "scan/verified_folders.h"
#include "support/text.h"

namespace twinspot {

FolderReachability::FolderReachability(const TFilesList& filesList, std::string base)
    : filesList_(filesList), base_(IncludePathDelimiter(std::move(base))) {}

Status FolderReachability::Reach(uint32_t folder, platform::FolderHandle& handle) {
  way_.clear();
  for (uint32_t f = folder; f != TFolder::kNoParent; f = filesList_.Folders[f].Parent) way_.push_back(f);
  // Closed first, so that a failure leaves no earlier folder in the caller's handle.
  handle.Close();
  platform::FolderHandle level;
  for (auto f = way_.rbegin(); f != way_.rend(); ++f) {
    platform::FolderHandle next;
    // The top folder has no open parent, so it is opened with none.
    const Status opened = OpenWalkedFolder(filesList_, base_, *f, level.IsOpen() ? &level : nullptr, next);
    if (!opened.IsOk()) return opened;
    level = std::move(next);
  }
  handle = std::move(level);
  return Status::Ok();
}

}  // namespace twinspot
