#include "support/chunked_list.h"

#include <gtest/gtest.h>

#include <string>

namespace twinspot {
namespace {

// Across chunk borders every item is found at its index, in order, and stays where it
// was put while the list grows: nothing is moved, so nothing is held twice.
TEST(ChunkedList, ItemsKeepTheirIndexAndTheirPlaceAsTheListGrows) {
  ChunkedList<std::string> list;
  constexpr size_t kCount = 3 * ChunkedList<std::string>::kChunkItems + 5;
  const std::string* first = nullptr;
  const std::string* lastOfFirstChunk = nullptr;
  for (size_t k = 0; k < kCount; ++k) {
    list.push_back(std::to_string(k));
    if (k == 0) first = &list[0];
    if (k == ChunkedList<std::string>::kChunkItems - 1) lastOfFirstChunk = &list[k];
  }
  ASSERT_EQ(list.size(), kCount);
  EXPECT_EQ(&list[0], first);
  EXPECT_EQ(&list[ChunkedList<std::string>::kChunkItems - 1], lastOfFirstChunk);
  size_t k = 0;
  for (const std::string& item : list) EXPECT_EQ(item, std::to_string(k++)) << "at " << k - 1;
  EXPECT_EQ(k, kCount);
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_back("again");
  EXPECT_EQ(list[0], "again");
}

}  // namespace
}  // namespace twinspot
