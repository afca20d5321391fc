#include "detect/same_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/failure.h"
#include "listed_tree.h"

namespace twinspot {
namespace {

std::string Blob(size_t size) {
  std::string data(size, '\0');
  for (size_t k = 0; k < size; ++k) data[k] = char((k * 7919) >> 3);
  return data;
}

std::string Changed(std::string data, size_t at) {
  data[at] ^= 0x5A;
  return data;
}

TEST(SameContents, Table) {
  testing::ListedTree tree;
  const size_t block = ContentClassifier::kBlockSize;
  struct Row {
    const char* name;
    std::string first, second;
    bool same;
  } rows[] = {
      {"identical 50,000 bytes", Blob(50000), Blob(50000), true},
      {"exactly one block", Blob(block), Blob(block), true},
      {"exactly two blocks", Blob(2 * block), Blob(2 * block), true},
      {"first byte differs", Blob(50000), Changed(Blob(50000), 0), false},
      {"last byte differs", Blob(3 * block + 1), Changed(Blob(3 * block + 1), 3 * block), false},
      {"second is shorter", Blob(50000), Blob(49999), false},
      {"second is longer: it must end too", Blob(50000), Blob(50001), false},
      {"one byte", "x", "x", true},
  };
  ContentClassifier classifier(2);
  for (const Row& row : rows) {
    tree.Tree().Write("a", row.first);
    const std::string b = tree.Tree().Write("b", row.second);
    chmod(b.c_str(), 0444);  // read-only files compare like any other
    tree.Scan();
    EXPECT_EQ(SameContents(classifier, tree.Folders(), tree.Item("a"), tree.Item("b"), row.first.size()),
              row.same ? Sameness::Same : Sameness::Different)
        << row.name;
    chmod(b.c_str(), 0644);
  }
}

TEST(SameContents, FailureNamesTheFirstFileThatFails) {
  // Both fail, each its own way: the first is gone, the second is a link now.
  testing::ListedTree tree;
  tree.Tree().Write("a", "0123456789");
  tree.Tree().Write("b", "0123456789");
  tree.Scan();
  std::filesystem::remove(tree.Tree().Path("a"));
  std::filesystem::remove(tree.Tree().Path("b"));
  std::filesystem::create_symlink("/etc/hostname", tree.Tree().Path("b"));
  ContentClassifier classifier(2);
  ErrorCode error = 0;
  EXPECT_EQ(SameContents(classifier, tree.Folders(), tree.Item("a"), tree.Item("b"), 10, &error), Sameness::Failed);
  EXPECT_EQ(error, kFileNotFound);
}

}  // namespace
}  // namespace twinspot
