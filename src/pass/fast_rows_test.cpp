#include "pass/fast_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace twinspot {
namespace {

// A stretch takes the noted rows from its first on while they fit below the room it is
// given, together: the block being built never grows past its room, and a stopped
// writer (no room) takes none. Rows: items 0-3 in one group of four (0 not noted, as a
// group's first; 3 its last, printing nothing), 4 alone in its size, 5-6 a group of two
// (5 not noted, as its first).
TEST(FastRows, AStretchTakesTheNotedRowsThatFitBelowItsRoom) {
  TFilesListItems items;
  const std::vector<uint64_t> sizes = {10, 10, 10, 10, 20, 30, 30};
  for (uint32_t i = 0; i < sizes.size(); ++i) items.push_back(TFilesListItem{0, 0, 0, sizes[i], i});
  const SizeGroups groups(items);
  FastRows rows(groups);
  rows.Note(1, 100);
  rows.Note(2, 50);
  struct Row {
    const char* name;
    uint32_t first;
    size_t room;
    uint32_t end;
    size_t bytes;
  } table[] = {
      {"the noted rows that follow, up to one not noted", 1, 1000, 5, 150},
      {"the rows up to the one that would reach the room", 1, 150, 2, 100},
      {"none where the first reaches the room", 1, 100, 1, 0},
      {"none where there is no room", 3, 0, 3, 0},
      {"rows printing nothing take no room", 3, 1, 5, 0},
      {"a last row after a first not noted", 6, 1, 7, 0},
  };
  EXPECT_FALSE(rows.Noted(0));
  for (const Row& row : table) {
    size_t bytes = 99;
    EXPECT_EQ(rows.Stretch(row.first, row.room, bytes), row.end) << row.name;
    EXPECT_EQ(bytes, row.bytes) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
