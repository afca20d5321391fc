#include "detect/same_contents.h"

#include "support/failure.h"

namespace twinspot {

Sameness CompareContents(ContentClassifier& classifier, VerifiedFolders& folders, const TFilesListItem& first,
                         const TFilesListItem& second, uint64_t size, ErrorCode* error) {
  const std::vector<const TFilesListItem*> files{&first, &second};
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  classifier.Classify(folders, files, size, classOf, errors);
  for (ErrorCode failed : errors) {
    if (failed == 0) continue;
    if (error != nullptr) *error = failed;
    return Sameness::Failed;
  }
  return classOf[0] != ContentClassifier::kUnique && classOf[0] == classOf[1] ? Sameness::Same : Sameness::Different;
}

bool SameContents(ContentClassifier& classifier, VerifiedFolders& folders, const TFilesListItem& first,
                  const TFilesListItem& second, uint64_t size) {
  ErrorCode error = 0;
  const Sameness result = CompareContents(classifier, folders, first, second, size, &error);
  if (result == Sameness::Failed) FailInOut(error);
  return result == Sameness::Same;
}

}  // namespace twinspot
