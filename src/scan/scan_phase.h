// The scan phase of the run: the base folder line, the walk, the contents line.
#pragma once

#include <string>

#include "scan/files_list.h"
#include "scan/tree_walk.h"
#include "support/text_writer.h"

namespace twinspot {

// "Contents N files. (B B) (K KB)"
std::string ContentsText(const TFilesList& list);

// baseFolder as typed.
// The failure that ends the run there, as the walk tells it.
Status ScanPhase(TextWriter& out, const std::string& baseFolder, const TreeWalk& walk, TFilesList& filesList);

}  // namespace twinspot
