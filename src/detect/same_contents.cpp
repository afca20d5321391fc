#include "detect/same_contents.h"

namespace twinspot {

Sameness SameContents(ContentClassifier& classifier, VerifiedFolders& folders, const TFilesListItem& first,
                      const TFilesListItem& second, uint64_t size, ErrorCode* error) {
  const std::vector<const TFilesListItem*> files{&first, &second};
  GroupOutcome outcome;
  classifier.Classify(folders, files, size, outcome);
  for (ErrorCode failed : outcome.errors) {
    if (failed == 0) continue;
    if (error != nullptr) *error = failed;
    return Sameness::Failed;
  }
  const std::vector<int32_t>& classOf = outcome.classOf;
  return classOf[0] != ContentClassifier::kUnique && classOf[0] == classOf[1] ? Sameness::Same : Sameness::Different;
}

}  // namespace twinspot
