// The split of a raw Windows command line into parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twinspot {

// Parameters are separated by runs of bytes 1 to 32; a double quote switches quoted mode
// on and off (the quotes belong to no parameter, and nothing escapes them); a pair of
// quotes standing alone before a parameter is skipped. The first token, the program's
// name, is left out, and the list ends before the first empty parameter.
std::vector<std::string> SplitCommandLine(std::string_view raw);

}  // namespace twinspot
