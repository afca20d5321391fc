// The rows of the pass that are formatted on the threads: those of a member after the
// first of a group compared already, with or without partners identical to it, and those
// that print nothing. Each is noted, with its bytes, as its group is laid out, so that the
// pass hands stretches of them over whole, without a look at the group of each but for
// the rows that print lines of identical pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pass/size_groups.h"

namespace twinspot {

class FastRows {
 public:
  // Rows of this many bytes or more are left rows of their own: a long row costs its
  // copies, not its hand-over. Two bytes a file note the others.
  static constexpr size_t kMostBytes = UINT16_MAX - 1;

  // The rows that print nothing are known at once: of items in no group, or last of
  // their group.
  explicit FastRows(const SizeGroups& groups);

  // The row of item is its pieces alone, or (withPairs) its pieces and the lines of its
  // identical pairs, bytes bytes, the lines' numbers taken as a few digits wide; one of
  // kMostBytes or more is left a row of its own.
  void Note(uint32_t item, size_t bytes, bool withPairs = false) {
    if (bytes >= kMostBytes) return;
    entries_[item] = uint16_t(bytes + 1);
    if (withPairs) withPairs_[item] = true;
  }
  // Whether the row of item was noted.
  bool Noted(uint32_t item) const { return entries_[item] != 0; }

  // What noted rows with pairs add: their pair lines, the bytes the lines' numbers take
  // beyond those noted, and the bytes of the files paired.
  struct Pairs {
    uint64_t lines = 0;
    size_t widerBytes = 0;
    uint64_t fileBytes = 0;
  };
  // The end of the rows noted from first on that take fewer than room bytes together, with
  // their bytes (the wider numbers' among them) and their pairs' lines and file bytes.
  // pairsOf(item, before) tells what the row of an item noted with pairs adds, its lines
  // numbered on from before: pairsBefore for the first row, and on from there.
  template <typename PairsOf>
  uint32_t Stretch(uint32_t first, size_t room, uint64_t pairsBefore, size_t& bytes, Pairs& pairs,
                   PairsOf&& pairsOf) const {
    bytes = 0;
    pairs = Pairs{};
    uint32_t end = first;
    for (; end < entries_.size() && entries_[end] != 0; ++end) {
      size_t more = entries_[end] - 1;
      Pairs row;
      if (withPairs_[end]) {
        row = pairsOf(end, pairsBefore + pairs.lines);
        more += row.widerBytes;
      }
      if (bytes + more >= room) break;
      bytes += more;
      pairs.lines += row.lines;
      pairs.fileBytes += row.fileBytes;
    }
    return end;
  }

 private:
  std::vector<uint16_t> entries_;  // by item: 0 for a row of its own, else its bytes and 1
  std::vector<bool> withPairs_;    // by item: noted with lines of pairs
};

}  // namespace twinspot
