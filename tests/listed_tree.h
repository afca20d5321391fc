// A temporary tree listed by the walk, for units that reach files through the list.
#pragma once

#include <memory>
#include <string>

#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "temp_tree.h"

namespace twinspot::testing {

class ListedTree {
 public:
  const TempTree& Tree() const { return tree_; }
  // Lists the tree as it is now; earlier items and folders are gone.
  void Scan();
  // The listed item of a relative path; a test failure when it is not listed.
  const TFilesListItem& Item(const std::string& relative) const;
  const TFilesList& List() const { return list_; }
  VerifiedFolders& Folders() { return *folders_; }

 private:
  TempTree tree_;
  TFilesList list_{platform::SystemEnv()};
  std::unique_ptr<VerifiedFolders> folders_;
};

}  // namespace twinspot::testing
