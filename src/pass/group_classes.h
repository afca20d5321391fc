// Where the pass gets the content classes of a size group from: worked out here when its
// first pair comes up, or taken from the finisher, which has worked them out ahead on the
// pool's threads. Either way each class is named once, by its first member in list order,
// and each failure is kept with its file, to be shown at the first pair that opens it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/content_classes.h"
#include "pass/group_finisher.h"
#include "pass/size_groups.h"
#include "scan/files_list.h"
#include "support/chunked_list.h"
#include "scan/verified_folders.h"
#include "pass/comparison_means.h"
#include "support/text_writer.h"

namespace twinspot {

class GroupClasses {
 public:
  // With threads in the pool the groups are worked out ahead; out shows what it holds
  // while the pass waits.
  GroupClasses(const TFilesListItems& items, const SizeGroups& groups, VerifiedFolders& folders,
               const ComparisonMeans& means, TextWriter& out);

  // Works out (or takes) the classes of the group at order positions [start, end) and
  // adds the members found identical to another to compared, unless it is null; true
  // when a member failed.
  bool Finish(uint32_t start, uint32_t end, ChunkedList<ComparedFile>* compared);
  // Of the group finished last, by position from its start: the name of each member's
  // class (the item of its first member, kUnique for a member without a twin), and the
  // errors.
  const std::vector<int32_t>& GroupClassNames() const { return ids_; }
  const std::vector<Status>& GroupErrors() const { return outcome_.errors; }

 private:
  void StartFinisher(const ComparisonMeans& means);

  const TFilesListItems& items_;
  const SizeGroups& groups_;
  VerifiedFolders& folders_;
  TextWriter& out_;
  ContentClassifier classifier_;
  std::optional<GroupFinisher> finisher_;
  size_t finished_ = 0;  // groups taken from the finisher
  std::unordered_map<int32_t, int32_t> nameOf_;  // by the classifier's id, for one group
  std::vector<const TFilesListItem*> files_;
  GroupOutcome outcome_;  // of the group finished last
  std::vector<int32_t> ids_;
};

}  // namespace twinspot
