// The rows of the pass that are their pieces alone: those of a member after the first of
// a group compared already, with no partner identical to it, and those that print
// nothing. Each is noted, with its bytes, as its group is laid out, so that the pass hands
// stretches of them over whole, to be formatted on the threads, without a look at the
// group of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pass/size_groups.h"

namespace twinspot {

class FastRows {
 public:
  // The rows that print nothing are known at once: of items in no group, or last of
  // their group.
  explicit FastRows(const SizeGroups& groups);

  // The row of item is its pieces alone, bytes bytes; one too long is left a row of its
  // own (a long row costs its copies, not its hand-over).
  void Note(uint32_t item, size_t bytes) {
    if (bytes < kMostBytes) entries_[item] = uint16_t(bytes + 1);
  }
  // Whether the row of item was noted.
  bool Noted(uint32_t item) const { return entries_[item] != 0; }
  // The end of the rows noted from first on that take fewer than room bytes together,
  // and their bytes.
  uint32_t Stretch(uint32_t first, size_t room, size_t& bytes) const;

 private:
  // Two bytes a file, for the rows whose hand-over costs more than their copies.
  static constexpr size_t kMostBytes = UINT16_MAX - 1;
  std::vector<uint16_t> entries_;  // by item: 0 for a row of its own, else its bytes and 1
};

}  // namespace twinspot
