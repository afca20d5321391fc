// The line rewritten in place for every entry the walk reads.
#pragma once

#include <string>
#include <string_view>

#include "scan/files_list.h"
#include "support/console_line.h"
#include "support/text_writer.h"

namespace twinspot {

// CR, then "Searching: (count) path" padded to 79 columns, or, when that is too long,
// "Searching: (count) ..." and the tail of the path, cut to exactly 79 columns.
void AppendScanProgressLine(std::string& out, std::string_view dir, std::string_view name, size_t count);

void ShowScanProgress(TextWriter& out, const std::string& dir, const TSearchRec& entry, size_t count);

}  // namespace twinspot
