/*
 * Blanks a line with kLineWidth spaces between carriage returns, and words counts with their
 * sizes.
 */
#include "support/console_line.h"

#include <cstring>

#include "support/text.h"

namespace twinspot {

// Needs room for kLineWidth + 2 characters and adds no terminator.
char* WriteClearedLine(char* out) {
  *out++ = '\r';
  std::memset(out, ' ', kLineWidth);
  out += kLineWidth;
  *out++ = '\r';
  return out;
}

void ClearLine(TextWriter& out) {
  out.Append('\r');
  out.Buffer().append(kLineWidth, ' ');
  out.Print('\r');
}

std::string CountLine(std::string_view label, uint64_t count, std::string_view what, uint64_t bytes) {
  std::string line(label);
  AppendDecimal(line, count);
  line.append(what);
  line.append(" (").append(FormatGrouped(int64_t(bytes), 3, ','));
  // The shift rounds down: 1536 bytes show as 1 KB, 1023 as 0.
  line.append(" B) (").append(FormatGrouped(int64_t(bytes >> 10), 3, ','));
  line.append(" KB)");
  return line;
}

}  // namespace twinspot
