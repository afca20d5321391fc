#include "detect/same_contents.h"

#include "support/failure.h"

namespace twinspot {

Sameness CompareContents(ContentClassifier& classifier, const std::string& first, const std::string& second,
                         ErrorCode* error) {
  std::vector<std::string> paths{first, second};
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  classifier.Classify(paths, classOf, errors);
  for (ErrorCode failed : errors) {
    if (failed == 0) continue;
    if (error != nullptr) *error = failed;
    return Sameness::Failed;
  }
  return classOf[0] != ContentClassifier::kUnique && classOf[0] == classOf[1] ? Sameness::Same : Sameness::Different;
}

bool SameContents(ContentClassifier& classifier, const std::string& first, const std::string& second) {
  ErrorCode error = 0;
  const Sameness result = CompareContents(classifier, first, second, &error);
  if (result == Sameness::Failed) FailInOut(error);
  return result == Sameness::Same;
}

}  // namespace twinspot
