// The byte-for-byte comparison of two files.
#pragma once

#include <string>

#include "detect/content_classes.h"

namespace twinspot {

enum class Sameness : uint8_t { Same, Different, Failed };

// Compares two files without failing the run: Failed when either cannot be opened or read.
Sameness CompareContents(ContentClassifier& classifier, const std::string& first, const std::string& second,
                         ErrorCode* error = nullptr);

// True when both files hold the same bytes and end together. A file that cannot be opened
// or read ends the run (the first file's failure before the second's).
bool SameContents(ContentClassifier& classifier, const std::string& first, const std::string& second);

}  // namespace twinspot
