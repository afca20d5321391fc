// The lines of the deletion run (or of the clones or links in its place) on a terminal's
// screen.
#pragma once

#include <string>
#include <vector>

namespace twinspot::testing {

// The text after "NNNN: " of each line after the prompt.
inline std::vector<std::string> ActionLines(const std::string& screen, const std::string& prompt) {
  std::vector<std::string> lines;
  size_t at = screen.find(prompt);
  if (at == std::string::npos) return lines;
  for (size_t end; (end = screen.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const size_t start = screen.rfind('\r', end - 1);
    const std::string line = screen.substr(start == std::string::npos || start < at ? at : start + 1,
                                           end - (start == std::string::npos || start < at ? at : start + 1));
    const size_t colon = line.find(": ");
    if (colon != std::string::npos && colon <= 4 && line.find_first_not_of(' ') < colon)
      lines.push_back(line.substr(colon + 2));
  }
  return lines;
}

}  // namespace twinspot::testing
