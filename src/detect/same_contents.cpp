#include "detect/same_contents.h"

#include "support/failure.h"

namespace twinspot {

Sameness CompareContents(ContentClassifier& classifier, const std::string& first, const std::string& second,
                         uint64_t size, ErrorCode* error) {
  std::vector<std::string> paths{first, second};
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  classifier.Classify(paths, size, classOf, errors);
  for (ErrorCode failed : errors) {
    if (failed == 0) continue;
    if (error != nullptr) *error = failed;
    return Sameness::Failed;
  }
  return classOf[0] != ContentClassifier::kUnique && classOf[0] == classOf[1] ? Sameness::Same : Sameness::Different;
}

bool SameContents(ContentClassifier& classifier, const std::string& first, const std::string& second, uint64_t size) {
  ErrorCode error = 0;
  const Sameness result = CompareContents(classifier, first, second, size, &error);
  if (result == Sameness::Failed) FailInOut(error);
  return result == Sameness::Same;
}

}  // namespace twinspot
