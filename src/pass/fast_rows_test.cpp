#include "pass/fast_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace twinspot {
namespace {

// A stretch takes the noted rows from its first on while they fit below the room it is
// given, together: the block being built never grows past its room, and a stopped
// writer (no room) takes none. A row with pairs takes the bytes its numbers add, and
// its pairs count only where it is taken. Rows: items 0-4 in one group of five (0 not
// noted, as a group's first; 4 its last, printing nothing), 5 alone in its size, 6-7 a
// group of two (6 not noted, as its first). Row 2 is noted with pairs: two lines, each
// numbered one digit wider beyond 9999.
TEST(FastRows, AStretchTakesTheNotedRowsThatFitBelowItsRoom) {
  TFilesListItems items;
  const std::vector<uint64_t> sizes = {10, 10, 10, 10, 10, 20, 30, 30};
  for (uint32_t i = 0; i < sizes.size(); ++i) items.push_back(TFilesListItem{0, 0, 0, sizes[i], i});
  const SizeGroups groups(items);
  FastRows rows(groups);
  rows.Note(1, 100);
  rows.Note(2, 50, true);
  rows.Note(3, 30);
  std::vector<uint64_t> asked;
  auto pairsOf = [&asked](uint32_t item, uint64_t before) {
    EXPECT_EQ(item, 2u);
    asked.push_back(before);
    const size_t wider = before + 2 > 9999 ? std::min<uint64_t>(2, before + 2 - 9999) : 0;
    return FastRows::Pairs{2, wider, 20};
  };
  struct Row {
    const char* name;
    uint32_t first;
    size_t room;
    uint64_t pairsBefore;
    uint32_t end;
    size_t bytes;
    uint64_t lines;
  } table[] = {
      {"the noted rows that follow, up to one not noted", 1, 1000, 0, 6, 180, 2},
      {"the rows up to the one that would reach the room", 1, 150, 0, 2, 100, 0},
      {"a row with pairs, its numbers wider", 2, 1000, 9998, 6, 81, 2},
      {"none where a row's wider numbers reach the room", 2, 52, 9999, 2, 0, 0},
      {"none where the first reaches the room", 1, 100, 0, 1, 0, 0},
      {"none where there is no room", 4, 0, 0, 4, 0, 0},
      {"rows printing nothing take no room", 4, 1, 0, 6, 0, 0},
      {"a last row after a first not noted", 7, 1, 0, 8, 0, 0},
  };
  EXPECT_FALSE(rows.Noted(0));
  for (const Row& row : table) {
    size_t bytes = 99;
    FastRows::Pairs pairs{7, 7, 7};
    asked.clear();
    EXPECT_EQ(rows.Stretch(row.first, row.room, row.pairsBefore, bytes, pairs, pairsOf), row.end) << row.name;
    EXPECT_EQ(bytes, row.bytes) << row.name;
    EXPECT_EQ(pairs.lines, row.lines) << row.name;
    EXPECT_EQ(pairs.fileBytes, 10 * row.lines) << row.name;
    if (!asked.empty()) {
      EXPECT_EQ(asked[0], row.pairsBefore) << row.name;
    }
  }
}

}  // namespace
}  // namespace twinspot
