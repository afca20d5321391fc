// The fast search prints exactly what the plain pair-by-pair search prints, on generated
// trees with many same-size groups, copies and near-copies.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace twinspot::testing
