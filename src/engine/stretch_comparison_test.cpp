/*
 * Checks that comparing a few large files in stretches gives the same classes and errors as a
 * plain comparison of their contents. Temporary trees are written, listed, and in the first test
 * altered after the listing, so that the members no longer match what was listed. The classes
 * found are turned into a mask of pairs and held against a mask worked out from the contents in
 * memory, because class numbers themselves carry no expectation. The second test goes through the
 * classifier instead of calling the stretches directly.
 */
#include "status_testing.h"
#include "engine/stretch_comparison.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/content_classes.h"
#include "listed_tree.h"

namespace twinspot {
namespace {

using testing::Blob;
constexpr size_t kBlock = ContentClassifier::kBlockSize;

// Keeps the length and changes exactly one byte, as XOR with a nonzero value never gives the same
// byte back; at must be below data.size().
std::string Flipped(std::string data, size_t at) {
  data[at] ^= 0x5A;
  return data;
}

// The pairs the classes found.
uint32_t PairsOf(const std::vector<int32_t>& classOf) {
  // Members without a class must not pair up through their shared kNoClass. Classes {5, 7, 5} give
  // only PairBit(0, 2), which is 1 << 2 = 4.
  uint32_t pairs = 0;
  for (size_t i = 0; i < classOf.size(); ++i)
    for (size_t j = i + 1; j < classOf.size(); ++j)
      if (classOf[i] != kNoClass && classOf[i] == classOf[j]) pairs |= PairBit(i, j);
  return pairs;
}

// The pairs with equal contents of the listed size.
uint32_t ExpectedPairs(const std::vector<std::string>& contents, size_t size) {
  // The size test matters beside equality: two files that both changed to the same other length
  // are not twins of the listed size.
  uint32_t pairs = 0;
  for (size_t i = 0; i < contents.size(); ++i)
    for (size_t j = i + 1; j < contents.size(); ++j)
      if (contents[i].size() == size && contents[i] == contents[j]) pairs |= PairBit(i, j);
  return pairs;
}

TEST(StretchComparison, StretchesFindThePairsOneReadingFinds) {
  const size_t size = 7 * kBlock + 3;  // three stretches of two or three blocks
  const std::string data = Blob(size, 11);
  struct Row {
    const char* name;
    std::vector<std::string> contents;
    const char* missing;  // removed after the listing
  };
  // The grown file agrees with data in all of the listed size, so only looking past that size
  // tells it apart.
  std::string grown = data + "+";
  std::string shrunk = data.substr(0, size - 1);
  const Row rows[] = {
      {"all four alike", {data, data, data, data}, nullptr},
      {"last byte differs", {data, Flipped(data, size - 1), data}, nullptr},
      {"first byte differs", {Flipped(data, 0), data, data}, nullptr},
      {"first byte of the second stretch differs", {data, Flipped(data, 2 * kBlock), data, Flipped(data, 2 * kBlock)}, nullptr},
      {"two pairs", {data, Flipped(data, 5 * kBlock + 1), Flipped(data, 5 * kBlock + 1), data}, nullptr},
      {"a pair, different", {data, Flipped(data, 4 * kBlock)}, nullptr},
      {"one grew after the listing", {data, data, grown}, nullptr},
      {"one shrank after the listing", {shrunk, data, data}, nullptr},
      {"one gone", {data, data, data}, "m1"},
  };
  for (const Row& row : rows) {
    testing::ListedTree tree;
    std::vector<std::string> listed = row.contents;
    for (size_t k = 0; k < listed.size(); ++k) tree.Tree().Write("m" + std::to_string(k), data);
    tree.Scan();  // every member listed with the size
    // Rewritten only after the scan, so the list still holds the size of data for members that
    // have grown or shrunk.
    for (size_t k = 0; k < listed.size(); ++k) tree.Tree().Write("m" + std::to_string(k), listed[k]);
    std::vector<const TFilesListItem*> files;
    for (size_t k = 0; k < listed.size(); ++k) files.push_back(&tree.Item("m" + std::to_string(k)));
    std::vector<ErrorCode> expectedErrors(listed.size(), 0);
    if (row.missing != nullptr) {
      std::filesystem::remove(tree.Tree().Path(row.missing));
      // Emptied contents fail the size test in ExpectedPairs, so with m1 gone only the pair of
      // members 0 and 2 is left.
      listed[size_t(row.missing[1] - '0')] = "";
      expectedErrors[size_t(row.missing[1] - '0')] = 2;
    }
    ASSERT_TRUE(tree.Folders().HoldAll());
    // The outcome and the comparison are made anew for each count, so three stretches cannot pass
    // on results left by one.
    for (unsigned threads : {1u, 3u}) {
      WorkerPool pool(platform::SystemEnv(), threads - 1);
      StretchComparison stretches;
      GroupOutcome outcome;
      const std::vector<int32_t>& classOf = outcome.classOf;
      const std::vector<Status>& errors = outcome.errors;
      std::vector<platform::FileHandle> handles;
      int32_t nextClass = 0;
      const std::function<void()> nothing;
      {
        GroupCall call(tree.Folders(), files, size, outcome, nextClass, handles, nothing);
        // With 16 open files allowed for at most four members, all are open at once, not two at a
        // time.
        stretches.Classify(call, &pool, threads, 16);
      }
      EXPECT_EQ(PairsOf(classOf), ExpectedPairs(listed, size)) << row.name << ", " << threads << " stretches";
      EXPECT_EQ(Codes(errors), expectedErrors) << row.name << ", " << threads << " stretches";
    }
  }
}

// Large enough for stretches: the classifier hands a few large files to them.
TEST(StretchComparison, TheClassifierComparesAFewLargeFilesInStretches) {
  const size_t size = (8u << 20) + 7;
  const std::string data = Blob(size, 4);
  testing::ListedTree tree;
  // Only the last byte differs, so the middle file is told apart only if the end is compared.
  const std::vector<std::string> contents = {data, Flipped(data, size - 1), data};
  for (size_t k = 0; k < contents.size(); ++k) tree.Tree().Write("m" + std::to_string(k), contents[k]);
  tree.Scan();
  ASSERT_TRUE(tree.Folders().HoldAll());
  std::vector<const TFilesListItem*> files;
  for (size_t k = 0; k < contents.size(); ++k) files.push_back(&tree.Item("m" + std::to_string(k)));
  WorkerPool pool(platform::SystemEnv(), 3);
  ContentClassifier classifier(16, ContentClassifier::kMostBlocksHeld, &pool);
  GroupOutcome outcome;
  const std::vector<int32_t>& classOf = outcome.classOf;
  const std::vector<Status>& errors = outcome.errors;
  classifier.Classify(tree.Folders(), files, size, outcome);
  // Without this check, two files both found unique would also pass the equality below.
  EXPECT_NE(classOf[0], ContentClassifier::kUnique);
  EXPECT_EQ(classOf[2], classOf[0]);
  EXPECT_EQ(classOf[1], ContentClassifier::kUnique);
  EXPECT_EQ(Codes(errors), std::vector<ErrorCode>(3, 0));
}

}  // namespace
}  // namespace twinspot
