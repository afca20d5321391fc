// The pieces of console text that several phases write alike: the width of a line
// rewritten in place, its clearing, and the count lines with their byte totals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text_writer.h"

namespace twinspot {

// Every line rewritten in place is this wide; the terminal's own width is not asked.
inline constexpr size_t kLineWidth = 79;

// CR, kLineWidth blanks, CR.
void ClearLine(TextWriter& out);
// The same at out, for text formatted in place; returns its end.
inline constexpr size_t kClearedLineBytes = kLineWidth + 2;
char* WriteClearedLine(char* out);

// label, count, what, then the byte total in bytes and in kilobytes, grouped by three:
// "Found 6 same files. (18 B) (0 KB)".
std::string CountLine(std::string_view label, uint64_t count, std::string_view what, uint64_t bytes);

}  // namespace twinspot
