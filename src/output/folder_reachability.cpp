#include "output/folder_reachability.h"

#include <algorithm>

#include "support/text.h"

namespace twinspot {

FolderReachability::FolderReachability(const TFilesList& filesList, std::string base, size_t budget)
    : filesList_(filesList),
      base_(IncludePathDelimiter(std::move(base))),
      budget_(std::max<size_t>(budget, 1)),
      state_(filesList.Folders.size(), State::Unknown) {}

bool FolderReachability::OpenNext(uint32_t folder) {
  const TFolder& wanted = filesList_.Folders[folder];
  platform::FolderHandle handle;
  const ErrorCode error = wanted.Parent == TFolder::kNoParent
                              ? handle.OpenNamed(*filesList_.FileSystem, base_ + wanted.Name)
                              : handle.OpenChild(opened_.back().handle, wanted.Name, wanted.Access);
  if (error != 0 || (wanted.Id != FileIdentity{} && handle.Identity() != wanted.Id)) return false;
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
