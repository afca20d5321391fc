#include "support/name_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twinspot {
namespace {

// Names across block borders, and one longer than a block between short ones, each keep
// their bytes and their NUL while others are added after them.
TEST(NameArena, EveryNameKeepsItsBytesAndItsEndAsMoreAreAdded) {
  NameArena arena;
  std::vector<std::string> names;
  for (size_t k = 0; k < 3 * NameArena::kBlockSize / 10; ++k) names.push_back("n" + std::to_string(k));
  names.insert(names.begin() + 100, std::string(NameArena::kBlockSize + 7, 'L'));
  names.insert(names.begin() + 101, "");
  std::vector<const char*> copies;
  for (const std::string& name : names) copies.push_back(arena.Add(name));
  for (size_t k = 0; k < names.size(); ++k) {
    ASSERT_EQ(std::string_view(copies[k], names[k].size()), names[k]) << "name " << k;
    ASSERT_EQ(copies[k][names[k].size()], '\0') << "name " << k;
  }
}

}  // namespace
}  // namespace twinspot
