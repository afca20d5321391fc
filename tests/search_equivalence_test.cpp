// The fast search prints exactly what the plain pair-by-pair search prints, on generated
// trees with many same-size groups, copies and near-copies.
#include <gtest/gtest.h>

#include <random>

#include "detect/content_classes.h"
#include "reference_search.h"
#include "run_binary.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

void Generate(const TempTree& tree, uint32_t seed, int files) {
  std::mt19937 rng(seed);
  std::vector<std::string> made;
  for (int k = 0; k < files; ++k) {
    const std::string path = "d" + std::to_string(rng() % 6) + "/" + (rng() % 3 ? "" : "e/") + "f" + std::to_string(k);
    const int kind = int(rng() % 10);
    std::string data;
    if (kind < 3 && !made.empty()) {
      data = made[rng() % made.size()];  // a copy
    } else if (kind < 5 && !made.empty()) {
      data = made[rng() % made.size()];  // same size, one byte off at either end or inside
      if (data.empty()) data = "x";
      data[rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? data.size() / 2 : data.size() - 1] ^= 0x20;
    } else if (kind < 6) {
      data = "";
    } else {
      // few sizes, so that groups are large; some larger than the first block read
      static const size_t sizes[] = {1, 7, 100, 4096, 65536, 65537, 200000};
      data = Blob(sizes[rng() % 7], rng());
    }
    tree.Write(path, data);
    made.push_back(data);
  }
}

TEST(SearchEquivalence, FastSearchPrintsWhatThePairByPairSearchPrints) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    TempTree tree, lists;
    Generate(tree, seed, 160);
    lists.Write("dirs", "d1\nd3/e\n");
    const RunResult run = RunTwinspot({tree.Root(), lists.Path("report"), "-L" + lists.Path("dirs"), "-D1"},
                                      {.input = "N"});
    const ReferenceResult expected =
        ReferenceSearch(tree.Root(), WalkListing(tree.Root()), {.dirsList = {"d1/", "d3/e/"}});
    EXPECT_EQ(PairPhase(run.out), expected.console) << "seed " << seed;
    EXPECT_NE(lists.Read("report.Twinspot").find(expected.report), std::string::npos) << "seed " << seed;
    const std::string selected = "Selected " + std::to_string(expected.deleteList.size()) + " files to delete.";
    EXPECT_NE(run.out.find(selected), std::string::npos) << "seed " << seed;
    EXPECT_EQ(run.status, 0);
  }
}

// Files of one size sharing a prefix longer than the first block read, told apart in their
// last byte (a few values, so that copies spread through the group) or just past the first
// block; a few of another size beside them.
void GeneratePrefixShape(const TempTree& tree, uint32_t seed, int files) {
  std::mt19937 rng(seed);
  const size_t block = ContentClassifier::kBlockSize, size = 2 * block + 3;
  const std::string head = Blob(size + 1, seed);
  for (int k = 0; k < files; ++k) {
    std::string data = head.substr(0, rng() % 8 == 0 ? size + 1 : size);
    data.back() = char(rng() % 5);
    if (rng() % 6 == 0) data[block + rng() % 2] ^= 0x20;
    tree.Write("d" + std::to_string(rng() % 3) + "/f" + std::to_string(k), data);
  }
}

// Under a descriptor limit of 64 the group has many times more members than the program
// holds open at once.
TEST(SearchEquivalence, GroupsSharingLongPrefixesAboveTheOpenFileLimit) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    TempTree tree, lists;
    GeneratePrefixShape(tree, seed, 90);
    const RunResult run = RunTwinspot({tree.Root(), lists.Path("report")},
                                      {.launcher = {"prlimit", "--nofile=64:64", TWINSPOT_BINARY}});
    const ReferenceResult expected = ReferenceSearch(tree.Root(), WalkListing(tree.Root()));
    EXPECT_EQ(PairPhase(run.out), expected.console) << "seed " << seed;
    EXPECT_NE(lists.Read("report.Twinspot").find(expected.report), std::string::npos) << "seed " << seed;
    EXPECT_EQ(run.status, 0) << "seed " << seed;
  }
}

}  // namespace
}  // namespace twinspot::testing
