// Loading of the dirs list named by the L switches.
#pragma once

#include <string>

#include "platform/platform.h"
#include "support/string_list.h"
#include "support/text_writer.h"

namespace twinspot {

// For a file named by an L switch: its "Dirs list: " line, and dirsList replaced by the
// file's lines, each ending in a delimiter. The file is read through env. The failure
// that ends the run there: the file's (Call::Open where it cannot be opened), or out's
// write, before the file is read.
Status LoadDirsList(platform::Env& env, TextWriter& out, const std::string& fileName, TStringList& dirsList);

}  // namespace twinspot
