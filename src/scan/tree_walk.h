// The walk that fills the list of files: the tree below a base folder in pre-order, its
// folders opened ahead on the pool's threads, a bounded number of them held open.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "scan/files_list.h"
#include "support/descriptor_budget.h"
#include "support/worker_pool.h"

namespace twinspot {

// Called for every entry read, "." and ".." included; a directory's call comes after
// its subtree. dir ends in a delimiter (it is empty at the top level); count is the
// number of items listed so far.
using TScanProgressProc = std::function<void(const std::string& dir, const TSearchRec& entry, size_t count)>;

struct WalkSettings {
  // The folders the walk holds open, on its way and ahead of it, and leaves open.
  DescriptorBudget Budget;
  // Threads that open and list ahead the folders the walk will enter; none where it is
  // null. The list, its order and the progress do not depend on it.
  WorkerPool* Pool = nullptr;
  TScanProgressProc OnProgress;
  // Asked after each progress call, where set: a failure it tells (the progress could
  // not be shown) ends the walk with it.
  std::function<Status()> ProgressFailure = {};
};

class TreeWalk {
 public:
  explicit TreeWalk(WalkSettings settings) : settings_(std::move(settings)) {}

  // Restarts list, then walks base in pre-order through list's file system, listing its
  // regular files. A directory that cannot be opened yields nothing; no directory is
  // entered twice in one walk. Only a bounded number of folders is held open, whatever
  // the depth; at most Budget.KeptFolders() are left open in list. The failure that ends
  // the run: the descriptors run out, the list passes its limits (kOutOfMemory), or the
  // progress fails.
  Status Fill(TFilesList& list, const std::string& base) const;

 private:
  struct Walk;
  const WalkSettings settings_;
};

}  // namespace twinspot
