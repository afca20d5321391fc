// The fast search prints exactly what the plain pair-by-pair search prints, with one
// comparing thread and with eight, on generated trees: many same-size groups, copies and
// near-copies, a dirs list, and unreadable files that end the run at their first pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/content_classes.h"
#include "reference_search.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

constexpr size_t kBlock = ContentClassifier::kBlockSize;

// Files of the given sizes under d0..d5, a third of them one folder deeper: fresh bytes,
// copies of earlier files, near-copies (one byte off at the start, the middle or the end)
// and empty files.
void Generate(const TempTree& tree, uint32_t seed, int files, const std::vector<size_t>& sizes) {
  std::mt19937 rng(seed);
  std::vector<std::string> made;
  for (int k = 0; k < files; ++k) {
    const std::string path = "d" + std::to_string(rng() % 6) + "/" + (rng() % 3 ? "" : "e/") + "f" + std::to_string(k);
    const int kind = int(rng() % 10);
    std::string data;
    if (kind < 3 && !made.empty()) {
      data = made[rng() % made.size()];
    } else if (kind < 5 && !made.empty()) {
      data = made[rng() % made.size()];
      if (data.empty()) data = "x";
      data[rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? data.size() / 2 : data.size() - 1] ^= 0x20;
    } else if (kind >= 6) {
      data = Blob(sizes[rng() % sizes.size()], rng());
    }
    tree.Write(path, data);
    made.push_back(data);
  }
}

// A few sizes, so that groups are large; some span several blocks.
void LargeGroups(const TempTree& tree, uint32_t seed) {
  Generate(tree, seed, 120, {1, 7, 100, kBlock, kBlock + 1, 2 * kBlock + 500});
}

// One class of copies whose pairs are numbered past 9999, in a group with other files of
// its size, and a few copies of other sizes.
void ManyPairs(const TempTree& tree, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string copy = Blob(300, seed);
  for (int k = 0; k < 200; ++k) {
    const std::string path = "d" + std::to_string(rng() % 4) + "/" + (rng() % 2 ? "" : "e/") + "f" + std::to_string(k);
    tree.Write(path, rng() % 8 == 0 ? Blob(300, rng()) : copy);
  }
  Generate(tree, seed, 60, {5, 300});
}

// Many sizes: more groups than the workers finish ahead of the pass.
void ManySmallGroups(const TempTree& tree, uint32_t seed) {
  std::vector<size_t> sizes;
  for (size_t size = 10; size < 310; ++size) sizes.push_back(size);
  Generate(tree, seed, 1000, sizes);
}

// Files of one size sharing a prefix longer than the first block read, told apart in their
// last byte (a few values, so that copies spread through the group) or just past the first
// block; a few of another size beside them.
void LongPrefixes(const TempTree& tree, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t size = 2 * kBlock + 3;
  const std::string head = Blob(size + 1, seed);
  for (int k = 0; k < 90; ++k) {
    std::string data = head.substr(0, rng() % 8 == 0 ? size + 1 : size);
    data.back() = char(rng() % 5);
    if (rng() % 6 == 0) data[kBlock + rng() % 2] ^= 0x20;
    tree.Write("d" + std::to_string(rng() % 3) + "/f" + std::to_string(k), data);
  }
}

std::vector<uint64_t> Sizes(const TempTree& tree, const std::vector<std::string>& listing) {
  std::vector<uint64_t> sizes;
  for (const std::string& path : listing) {
    struct stat st;
    stat(tree.Path(path).c_str(), &st);
    sizes.push_back(uint64_t(st.st_size));
  }
  return sizes;
}

// Makes count files of the listing's second half unreadable, each with a partner of its
// size, so that the comparison has to open them.
std::vector<std::string> MakeUnreadable(const TempTree& tree, const std::vector<std::string>& listing,
                                        const std::vector<uint64_t>& sizes, int count, uint32_t seed) {
  std::vector<std::string> compared;
  for (size_t i = listing.size() / 2; i < listing.size(); ++i)
    if (sizes[i] != 0 && std::count(sizes.begin(), sizes.end(), sizes[i]) > 1) compared.push_back(listing[i]);
  std::mt19937 rng(seed);
  std::vector<std::string> unreadable;
  for (int k = 0; k < count && !compared.empty(); ++k) {
    const size_t pick = rng() % compared.size();
    unreadable.push_back(compared[pick]);
    compared.erase(compared.begin() + std::ptrdiff_t(pick));
    chmod(tree.Path(unreadable.back()).c_str(), 0);
  }
  return unreadable;
}

// What the pair-by-pair search prints before it fails: everything up to and including the
// "Comparing" piece of the first pair in list order that opens one of the unreadable files.
// Empty when no pair does.
std::string PrintedBeforeFailure(const std::vector<std::string>& listing, const std::vector<uint64_t>& sizes,
                                 const std::vector<std::string>& unreadable, const std::string& console) {
  auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  auto isUnreadable = [&](const std::string& path) {
    return std::find(unreadable.begin(), unreadable.end(), path) != unreadable.end();
  };
  // Each pair compared prints one "\rComparing " piece, in this order.
  size_t piece = console.find("\rComparing ");
  for (size_t i = 0; i < listing.size(); ++i)
    for (size_t j = i + 1; j < listing.size(); ++j) {
      if (sizes[i] != sizes[j] || sizes[i] == 0) continue;
      if (isUnreadable(listing[i]) || isUnreadable(listing[j]))
        return console.substr(0, piece) + "\rComparing " + name(listing[i]) + " and " + name(listing[j]);
      piece = console.find("\rComparing ", piece + 1);
    }
  return "";
}

struct Row {
  const char* name;
  std::function<void(const TempTree&, uint32_t)> generate;
  uint32_t seed;
  std::vector<std::string> launcher = {};
  int unreadable = 0;  // files nobody may read; the program then runs as nobody
  bool plain = false;  // run with no report and no dirs list
};

void ExpectSameAsPairByPair(const Row& row) {
  TempTree tree, lists;
  row.generate(tree, row.seed);
  lists.Write("dirs", "d1\nd3/e\n");
  const std::vector<std::string> listing = WalkListing(tree.Root());
  const std::vector<uint64_t> sizes = Sizes(tree, listing);
  const std::vector<std::string> unreadable = MakeUnreadable(tree, listing, sizes, row.unreadable, row.seed);
  const ReferenceResult expected =
      ReferenceSearch(tree.Root(), listing, {.dirsList = row.plain ? std::vector<std::string>{} : std::vector<std::string>{"d1/", "d3/e/"}});
  const std::string beforeFailure = PrintedBeforeFailure(listing, sizes, unreadable, expected.console);
  ASSERT_EQ(beforeFailure.empty(), unreadable.empty()) << row.name << ": no pair opens the unreadable files";
  for (const char* threads : {"1", "8"}) {
    const std::string report = lists.Path(std::string("report") + threads);
    const std::vector<std::string> arguments =
        row.plain ? std::vector<std::string>{tree.Root()}
                  : std::vector<std::string>{tree.Root(), report, "-L" + lists.Path("dirs"), "-D1"};
    const RunResult run = RunTwinspot(arguments,
                                      {.input = "N",
                                       .unprivileged = !unreadable.empty(),
                                       .launcher = row.launcher,
                                       .environment = {std::string("TWINSPOT_THREADS=") + threads}});
    const std::string at = std::string(row.name) + ", " + threads + " threads";
    if (!unreadable.empty()) {
      const size_t failure = run.out.find("Exception EInOutError in module twinspot at ");
      ASSERT_NE(failure, std::string::npos) << at << ": " << run.out << run.err;
      EXPECT_EQ(PairPhase(run.out.substr(0, failure)), beforeFailure) << at;
      EXPECT_TRUE(run.out.ends_with(".\nFile access denied.\r\n")) << at;
      EXPECT_EQ(run.status, 1) << at;
      continue;
    }
    EXPECT_EQ(PairPhase(run.out), expected.console) << at;
    EXPECT_EQ(run.err, "") << at;
    EXPECT_EQ(run.status, 0) << at;
    if (row.plain) continue;
    EXPECT_NE(lists.Read(std::string("report") + threads + ".Twinspot").find(expected.report), std::string::npos)
        << at;
    const std::string selected = "Selected " + std::to_string(expected.deleteList.size()) + " files to delete.";
    EXPECT_NE(run.out.find(selected), std::string::npos) << at;
  }
}

TEST(SearchEquivalence, FastSearchPrintsWhatThePairByPairSearchPrints) {
  // Under a descriptor limit of 64 the long-prefix group has many times more members than
  // the program holds open at once.
  const std::vector<std::string> fewDescriptors = {"prlimit", "--nofile=64:64", TWINSPOT_BINARY};
  const Row rows[] = {
      {"large groups, seed 1", LargeGroups, 1},
      {"large groups, seed 2", LargeGroups, 2},
      {"large groups, seed 3", LargeGroups, 3},
      {"many small groups, seed 1", ManySmallGroups, 1},
      {"many small groups, seed 2", ManySmallGroups, 2},
      {"long prefixes above the open-file limit, seed 1", LongPrefixes, 1, fewDescriptors},
      {"long prefixes above the open-file limit, seed 2", LongPrefixes, 2, fewDescriptors},
      // Without a report or a dirs list, the rows with pairs are formatted on the threads.
      {"large groups, no report, seed 1", LargeGroups, 1, {}, 0, true},
      {"many small groups, no report, seed 1", ManySmallGroups, 1, {}, 0, true},
      {"pairs numbered past 9999, no report, seed 1", ManyPairs, 1, {}, 0, true},
      {"pairs numbered past 9999, seed 2", ManyPairs, 2},
  };
  for (const Row& row : rows) ExpectSameAsPairByPair(row);
}

// The run fails at the first pair in list order that opens an unreadable file, having
// printed just what the pair-by-pair search prints up to that pair.
TEST(SearchEquivalence, UnreadableFilesFailAtTheSamePair) {
  SKIP_WITHOUT(Root);
  const Row rows[] = {
      {"large groups, one unreadable", LargeGroups, 4, {}, 1},
      {"large groups, three unreadable", LargeGroups, 5, {}, 3},
      {"many small groups, one unreadable", ManySmallGroups, 3, {}, 1},
      {"many small groups, three unreadable", ManySmallGroups, 4, {}, 3},
      {"long prefixes, two unreadable", LongPrefixes, 3, {}, 2},
  };
  for (const Row& row : rows) ExpectSameAsPairByPair(row);
}

}  // namespace
}  // namespace twinspot::testing
