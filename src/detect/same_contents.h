// The byte-for-byte comparison of two files.
#pragma once

#include <string>

#include "detect/content_classes.h"

namespace twinspot {

enum class Sameness : uint8_t { Same, Different, Failed };

// Compares two files that were both size bytes long when listed, without failing the run:
// Failed when either cannot be opened or read.
Sameness CompareContents(ContentClassifier& classifier, VerifiedFolders& folders, const TFilesListItem& first,
                         const TFilesListItem& second, uint64_t size, ErrorCode* error = nullptr);

// True when both files hold the same size bytes and end there. A file that cannot be
// opened or read ends the run (the first file's failure before the second's).
bool SameContents(ContentClassifier& classifier, VerifiedFolders& folders, const TFilesListItem& first,
                  const TFilesListItem& second, uint64_t size);

}  // namespace twinspot
