#include "engine/group_call.h"

#include <gtest/gtest.h>

#include "engine/in_step_reading.h"
#include "engine/in_step_splitter.h"
#include "listed_tree.h"

namespace twinspot {
namespace {

// A member set aside (one whose failure the reading plan would not have met) is opened no
// more, so that no later reading of the group makes it anybody's twin.
TEST(GroupCall, AMemberSetAsideIsNobodysTwin) {
  testing::ListedTree tree;
  const std::string data = testing::Blob(3000, 7);
  for (const char* name : {"m0", "m1", "m2"}) tree.Tree().Write(name, data);
  tree.Scan();
  std::vector<const TFilesListItem*> files;
  for (const char* name : {"m0", "m1", "m2"}) files.push_back(&tree.Item(name));
  GroupOutcome outcome;
  std::vector<platform::FileHandle> handles;
  int32_t nextClass = 0;
  const std::function<void()> nothing;
  {
    GroupCall call(tree.Folders(), files, data.size(), outcome, nextClass, handles, nothing);
    ASSERT_TRUE(call.Open(0));
    call.SetAside(0);
    EXPECT_FALSE(call.Open(0));
    InStepBlocks blocks(4);
    InStepSplitter splitter;
    splitter.Classify(call, {0, 1, 2}, Range{0, 3}, blocks);
  }
  EXPECT_EQ(outcome.classOf[0], kNoClass);
  EXPECT_NE(outcome.classOf[1], kNoClass);
  EXPECT_EQ(outcome.classOf[2], outcome.classOf[1]);
  EXPECT_TRUE(outcome.errors[0].IsOk());
}

}  // namespace
}  // namespace twinspot
