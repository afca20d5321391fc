// Loading of the dirs list named by the L switches.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/string_list.h"
#include "support/text_writer.h"

namespace twinspot {

// For every file named by an L switch, in command-line order: its "Dirs list: " line,
// and dirsList replaced by that file's lines, each ending in a delimiter. The files are
// read through env.
void LoadDirsLists(platform::Env& env, TextWriter& out, const std::vector<std::string>& fileNames,
                   TStringList& dirsList);

}  // namespace twinspot
