#include "pass/size_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace twinspot {
namespace {

// The files of each size side by side, in list order within one size, the empty ones
// left out: as a sort by size and list position would give them, for any spread of
// sizes (one digit, several, every bit of 64, the extremes, ties far apart).
TEST(SizeGroups, FilesAreInOrderOfSizeThenOfTheList) {
  struct Row {
    std::string name;
    std::vector<uint64_t> sizes;
  };
  std::vector<Row> rows = {
      {"one file", {7}},
      {"one size, ties only", {5, 5, 5, 5}},
      {"empty files among others", {0, 3, 0, 1, 3, 0}},
      {"only empty files", {0, 0}},
      {"the extremes", {UINT64_MAX, 1, UINT64_MAX, uint64_t(1) << 63, 1, (uint64_t(1) << 63) - 1, UINT64_MAX - 1}},
      {"sizes that differ only above the lowest digit", {uint64_t(1) << 40, uint64_t(3) << 11, uint64_t(1) << 40, 1 << 11}},
      {"sizes that differ only in the lowest digit", {(uint64_t(9) << 50) + 2, (uint64_t(9) << 50) + 1, (uint64_t(9) << 50) + 2}},
  };
  Row spread{"many sizes of every width, with ties", {}}, small{"many small sizes, with ties", {}};
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    spread.sizes.push_back(i % 7 == 6 ? spread.sizes[size_t(i) / 2] : state >> (state % 64));
    small.sizes.push_back((state >> 33) % 3000);
  }
  rows.push_back(spread);
  rows.push_back(small);
  for (const Row& row : rows) {
    TFilesListItems items;
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < row.sizes.size(); ++i) {
      items.push_back(TFilesListItem{0, 0, 0, row.sizes[i], i});
      if (row.sizes[i] != 0) expected.push_back(i);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return row.sizes[a] < row.sizes[b]; });
    const SizeGroups groups(items);
    ASSERT_EQ(groups.order, expected) << row.name;
    for (uint32_t p = 0; p < expected.size(); ++p) {
      ASSERT_EQ(groups.positionOf[expected[p]], p) << row.name;
      const uint32_t end = groups.runEnd[p];
      ASSERT_TRUE(end > p && end <= expected.size()) << row.name;
      ASSERT_EQ(row.sizes[expected[end - 1]], row.sizes[expected[p]]) << row.name;
      ASSERT_TRUE(end == expected.size() || row.sizes[expected[end]] != row.sizes[expected[p]]) << row.name;
    }
    for (uint32_t i = 0; i < row.sizes.size(); ++i) {
      if (row.sizes[i] == 0) {
        EXPECT_EQ(groups.positionOf[i], SizeGroups::kNone) << row.name;
      }
    }
  }
}

}  // namespace
}  // namespace twinspot
