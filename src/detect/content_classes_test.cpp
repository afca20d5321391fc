#include "detect/content_classes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "listed_tree.h"

namespace twinspot {
namespace {

class ContentClassifierTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    tree_.Tree().Write(name, data);
    return name;
  }
  // Classifies the named files of the tree as it is listed now.
  void Classify(const std::vector<std::string>& names, uint64_t size) {
    tree_.Scan();
    std::vector<const TFilesListItem*> files;
    for (const std::string& name : names) files.push_back(&tree_.Item(name));
    for (const std::string& name : gone_) std::filesystem::remove(tree_.Tree().Path(name));
    classifier_.Classify(tree_.Folders(), files, size, classOf_, errors_);
  }
  // A file that is listed, then gone before it is compared.
  std::string Missing() {
    gone_.push_back(Write("gone", "x"));
    return gone_.back();
  }
  testing::ListedTree tree_;
  std::vector<std::string> gone_;
  ContentClassifier classifier_;
  std::vector<int32_t> classOf_;
  std::vector<ErrorCode> errors_;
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
  Classify(paths, big);
  EXPECT_EQ(Partition(classOf_), (std::vector<int>{0, 1, 0, -1, 1, -1, 0}));
  EXPECT_EQ(errors_, std::vector<ErrorCode>(7, 0));
}

TEST_F(ContentClassifierTest, MissingMemberGetsItsErrorAndNoClass) {
  const std::string data = Blob(5000, 3);
  std::vector<std::string> paths = {Write("x", data), Missing(), Write("y", data)};
  Classify(paths, data.size());
  EXPECT_EQ(errors_, (std::vector<ErrorCode>{0, 2, 0}));
  EXPECT_EQ(Partition(classOf_), (std::vector<int>{0, -1, 0}));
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
  Classify(paths, same.size());
  for (int k = 0; k < 1100; ++k) {
    const bool odd = k % 250 == 7;
    if (odd) EXPECT_NE(classOf_[k], classOf_[0]) << k;
    else EXPECT_EQ(classOf_[k], classOf_[0]) << k;
  }
  // The odd ones out are alike among themselves.
  EXPECT_EQ(classOf_[7], classOf_[257]);
  EXPECT_NE(classOf_[0], ContentClassifier::kUnique);
}

}  // namespace
}  // namespace twinspot
