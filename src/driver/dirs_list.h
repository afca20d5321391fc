// Loading of the dirs list named by the L switches.
#pragma once

#include "driver/cmd_params.h"
#include "support/string_list.h"
#include "support/text_writer.h"

namespace twinspot {

// For every L switch in command-line order: its "Dirs list: " line, and DirsList
// replaced by that file's lines, upper-cased and ending in a delimiter.
void LoadDirsLists(TextWriter& out, const TCmdParams& cmdParams, TStringList& dirsList);

}  // namespace twinspot
