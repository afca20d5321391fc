// The byte-for-byte comparison of two files.
#pragma once

#include "detect/content_classes.h"

namespace twinspot {

enum class Sameness : uint8_t { Same, Different, Failed };

// Compares two files that were both size bytes long when listed, without failing the run:
// Same when both hold the same size bytes and end there; Failed when either cannot be
// opened or read, error then telling the first file's failure before the second's.
Sameness SameContents(ContentClassifier& classifier, VerifiedFolders& folders, const TFilesListItem& first,
                      const TFilesListItem& second, uint64_t size, ErrorCode* error = nullptr);

}  // namespace twinspot
