#include "output/folder_reachability.h"

#include <algorithm>

#include "scan/verified_folders.h"
#include "support/text.h"

namespace twinspot {

FolderReachability::FolderReachability(const TFilesList& filesList, std::string base, size_t budget)
    : filesList_(filesList),
      base_(IncludePathDelimiter(std::move(base))),
      budget_(std::max<size_t>(budget, 1)),
      state_(filesList.Folders.size(), State::Unknown) {}

bool FolderReachability::OpenNext(uint32_t folder) {
  const bool top = filesList_.Folders[folder].Parent == TFolder::kNoParent;
  platform::FolderHandle handle;
  if (OpenWalkedFolder(filesList_, base_, folder, top ? nullptr : &opened_.back().handle, handle) != 0) return false;
  if (opened_.size() == budget_) {
    opened_.pop_front();
    ++openedFrom_;
  }
  opened_.push_back(Level{folder, std::move(handle)});
  return true;
}

bool FolderReachability::Reachable(uint32_t folder) {
  if (state_[folder] != State::Unknown) return state_[folder] == State::Reachable;
  way_.clear();
  for (uint32_t f = folder; f != TFolder::kNoParent; f = filesList_.Folders[f].Parent) way_.push_back(f);
  std::reverse(way_.begin(), way_.end());

  size_t shared = 0;
  while (shared < opened_.size() && openedFrom_ + shared < way_.size() &&
         opened_[shared].folder == way_[openedFrom_ + shared])
    ++shared;
  // A way that does not pass through the first level held is opened again from the base.
  if (shared == 0) openedFrom_ = 0;
  while (opened_.size() > shared) opened_.pop_back();

  for (size_t depth = openedFrom_ + opened_.size(); depth < way_.size(); ++depth) {
    // A folder found out of the tree stays out for this run, even should it come back.
    if (state_[way_[depth]] == State::Unreachable || !OpenNext(way_[depth])) {
      for (size_t below = depth; below < way_.size(); ++below)
        if (state_[way_[below]] == State::Unknown) state_[way_[below]] = State::Unreachable;
      return false;
    }
    if (state_[way_[depth]] == State::Unknown) state_[way_[depth]] = State::Reachable;
  }
  return true;
}

}  // namespace twinspot
