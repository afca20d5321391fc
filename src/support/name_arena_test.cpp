#include "support/name_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twinspot {
namespace {

// Names added while the block grows many times over, a long one and an empty one among
// them, each keep their bytes and their NUL where they began.
TEST(NameArena, EveryNameKeepsItsBytesAndItsEndAsMoreAreAdded) {
  NameArena arena;
  std::vector<std::string> names;
  for (size_t k = 0; k < 200000; ++k) names.push_back("n" + std::to_string(k));
  names.insert(names.begin() + 100, std::string(300000, 'L'));
  names.insert(names.begin() + 101, "");
  std::vector<uint32_t> offsets;
  for (const std::string& name : names) offsets.push_back(arena.Add(name));
  for (size_t k = 0; k < names.size(); ++k) {
    ASSERT_EQ(arena.NameAt(offsets[k]), names[k]) << "name " << k;
    ASSERT_EQ(arena.At(offsets[k])[names[k].size()], '\0') << "name " << k;
  }
  EXPECT_EQ(arena.All().size(), offsets.back() + names.back().size() + 1);
}

}  // namespace
}  // namespace twinspot
