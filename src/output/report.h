// The report file: what a run found and did, without the console's progress output.
#pragma once

#include <optional>

#include "driver/cmd_params.h"
#include "scan/files_list.h"
#include "support/text_writer.h"

namespace twinspot {

// Sets UpperCaseMode for the rest of the run; with a second plain parameter, creates
// "<name>.Twinspot" and writes the base folder, the file list and the contents line.
std::optional<TextWriter> CreateReport(TCmdParams& cmdParams, const TFilesList& filesList);

void CloseReport(TextWriter& report);

}  // namespace twinspot
