#include "detect/content_classes.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace twinspot {
namespace {

class ContentClassifierTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) { return tree_.Write(name, data); }
  std::string Missing() const { return tree_.Path("gone"); }
  testing::TempTree tree_;
};

using testing::Blob;

// Ids are arbitrary: each member is labelled by the first member of its class, or -1.
std::vector<int> Partition(const std::vector<int32_t>& classOf) {
  std::vector<int> labels(classOf.size(), -1);
  for (size_t k = 0; k < classOf.size(); ++k) {
    if (classOf[k] == ContentClassifier::kUnique) continue;
    labels[k] = int(std::find(classOf.begin(), classOf.end(), classOf[k]) - classOf.begin());
  }
  return labels;
}

TEST_F(ContentClassifierTest, GroupsOfManySizesAndShapes) {
  const size_t big = (3u << 20) + 17;  // many blocks long
  const std::string a = Blob(big, 1), b = Blob(big, 2);
  std::string aLast = a, bFirst = b;
  aLast.back() ^= 1;
  bFirst.front() ^= 1;
  std::vector<std::string> paths = {Write("a1", a), Write("b1", b),     Write("a2", a), Write("aLast", aLast),
                                    Write("b2", b), Write("bFirst", bFirst), Write("a3", a)};
  ContentClassifier classifier;
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  classifier.Classify(paths, big, classOf, errors);
  EXPECT_EQ(Partition(classOf), (std::vector<int>{0, 1, 0, -1, 1, -1, 0}));
  EXPECT_EQ(errors, std::vector<ErrorCode>(7, 0));
}

TEST_F(ContentClassifierTest, MissingMemberGetsItsErrorAndNoClass) {
  const std::string data = Blob(5000, 3);
  std::vector<std::string> paths = {Write("x", data), Missing(), Write("y", data)};
  ContentClassifier classifier;
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  classifier.Classify(paths, data.size(), classOf, errors);
  EXPECT_EQ(errors, (std::vector<ErrorCode>{0, 2, 0}));
  EXPECT_EQ(Partition(classOf), (std::vector<int>{0, -1, 0}));
}

TEST_F(ContentClassifierTest, LargeGroupsAcrossBatchesStayExact) {
  // More members than are held open at once, all one content but a few.
  std::vector<std::string> paths;
  const std::string same = Blob(70000, 4);
  for (int k = 0; k < 1100; ++k) {
    std::string data = same;
    if (k % 250 == 7) data[69999] ^= 1;
    paths.push_back(Write("m" + std::to_string(k), data));
  }
  ContentClassifier classifier;
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
  classifier.Classify(paths, same.size(), classOf, errors);
  for (int k = 0; k < 1100; ++k) {
    const bool odd = k % 250 == 7;
    if (odd) EXPECT_NE(classOf[k], classOf[0]) << k;
    else EXPECT_EQ(classOf[k], classOf[0]) << k;
  }
  // The odd ones out are alike among themselves.
  EXPECT_EQ(classOf[7], classOf[257]);
  EXPECT_NE(classOf[0], ContentClassifier::kUnique);
}

}  // namespace
}  // namespace twinspot
