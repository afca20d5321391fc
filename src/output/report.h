// The report file: what a run found and did, without the console's progress output.
#pragma once

#include <optional>

#include "scan/files_list.h"
#include "support/text_writer.h"

namespace twinspot {

// With a name (".Twinspot" included; empty for none), creates the report and writes the
// base folder as the report shows it, the file list and the contents line. It is created
// through env. None where no name is given; the failure where the file cannot be made or
// written.
Result<std::optional<TextWriter>> CreateReport(platform::Env& env, const std::string& name, const std::string& baseFolder,
                                               const TFilesList& filesList);

// The failure of its last writes or of its close, or of standard output's before them.
Status CloseReport(TextWriter& report);

}  // namespace twinspot
