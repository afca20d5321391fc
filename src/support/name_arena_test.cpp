#include "support/name_arena.h"

#include "status_testing.h"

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
  for (const std::string& name : names) offsets.push_back(arena.Add(name).Value());
  for (size_t k = 0; k < names.size(); ++k) {
    ASSERT_EQ(arena.NameAt(offsets[k]), names[k]) << "name " << k;
    ASSERT_EQ(arena.At(offsets[k])[names[k].size()], '\0') << "name " << k;
  }
  EXPECT_EQ(arena.All().size(), offsets.back() + names.back().size() + 1);
}

// The most bytes are a limit of the arena's own, whatever memory there is: a name that
// would pass it (with its NUL) is refused and nothing is added, while the names before
// keep their bytes; so is room asked for beyond it.
TEST(NameArena, ANameBeyondTheMostBytesIsRefused) {
  NameArena arena(10);
  const Result<uint32_t> first = arena.Add("abcd");
  const Result<uint32_t> second = arena.Add("efgh");
  ASSERT_TRUE(first.IsOk());
  ASSERT_TRUE(second.IsOk());
  EXPECT_EQ(arena.Add("").Failure(), Status::Failed(kOutOfMemory)) << "the eleventh byte";
  EXPECT_EQ(arena.All().size(), 10u);
  EXPECT_EQ(arena.NameAt(*first), "abcd");
  EXPECT_EQ(arena.NameAt(*second), "efgh");
  EXPECT_EQ(arena.Reserve(11), Status::Failed(kOutOfMemory));
  EXPECT_EQ(arena.Reserve(10), Status::Ok());
}

}  // namespace
}  // namespace twinspot
