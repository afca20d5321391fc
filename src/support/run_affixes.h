// What stands around each name of a run of pieces: before it a head, a name and a tail;
// after it a counter's head, the counter in decimal and its end, padded with blanks to a
// width. Kept as parts, so that whoever writes the pieces formats them, not whoever
// hands the run over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.h"

namespace twinspot {

struct RunAffixes {
  std::string_view head, name, tail;
  std::string_view counterHead;
  uint64_t counter = 0;
  char counterEnd = 0;
  size_t width = 0;

  size_t PrefixSize() const { return head.size() + name.size() + tail.size(); }
  size_t SuffixSize() const {
    size_t digits = 1;
    for (uint64_t rest = counter / 10; rest != 0; rest /= 10) ++digits;
    const size_t bare = counterHead.size() + digits + 1;
    return bare < width ? width : bare;
  }
  // The bytes of a whole run of count pieces whose names take nameBytes, their NULs not
  // counted.
  size_t RunBytes(size_t nameBytes, size_t count) const { return nameBytes + count * (PrefixSize() + SuffixSize()); }
  // The suffix of a piece: the counter's head, the counter and its end, padded to width.
  void AppendSuffix(std::string& out) const {
    const size_t from = out.size();
    out.append(counterHead);
    AppendDecimal(out, counter);
    out.push_back(counterEnd);
    if (out.size() - from < width) out.append(width - (out.size() - from), ' ');
  }
  // What goes between one piece's name and the next's: the suffix, then the prefix.
  void AppendSuffixThenPrefix(std::string& out) const {
    AppendSuffix(out);
    out.append(head).append(name).append(tail);
  }
};

}  // namespace twinspot
