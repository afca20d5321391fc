#include "support/block_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "temp_tree.h"

namespace twinspot {
namespace {

std::string BlockOf(int k) { return std::string(size_t(1000 + k % 7), char('a' + k % 26)); }

// Writers on three threads, the owner's among them, and blocks handed over faster than a
// write ends: whoever writes a block, the file has them in the order they were sent.
TEST(BlockWriter, TheBlocksReachTheFileInTheOrderTheyWereSent) {
  const testing::TempTree out;
  platform::FileHandle file;
  ASSERT_EQ(file.CreateForWriting(out.Path("stream")), 0);
  WorkerPool pool(2);
  std::string expected;
  {
    BlockWriter writer(file, pool);
    std::string block;
    for (int k = 0; k < 2000; ++k) {
      block = BlockOf(k);
      expected += block;
      ASSERT_EQ(writer.Send(block), 0) << "block " << k;
    }
    ASSERT_EQ(writer.Finish(), 0);
  }
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(out.Read("stream"), expected);
}

// A file that may grow to two blocks and a half: the third block's write fails, the
// fourth is refused with that error and kept, and the file ends where the failed write
// left it.
TEST(BlockWriter, AFailedWriteIsToldWhenTheNextBlockIsSentAndNothingAfterItIsWritten) {
  const testing::TempTree out;
  constexpr size_t kBlock = 64 * 1024;
  platform::FileHandle file;
  ASSERT_EQ(file.CreateForWriting(out.Path("stream")), 0);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit small{kBlock * 5 / 2, before.rlim_max};
  const auto sigxfsz = signal(SIGXFSZ, SIG_IGN);  // the write fails instead
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WorkerPool pool(2);
  ErrorCode told[4] = {};
  ErrorCode afterwards = 0;
  {
    BlockWriter writer(file, pool);
    for (ErrorCode& error : told) {
      std::string block(kBlock, 'x');
      error = writer.Send(block);
    }
    afterwards = writer.Finish();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, sigxfsz);
  EXPECT_EQ(told[0], 0);
  EXPECT_EQ(told[1], 0);
  EXPECT_EQ(told[2], 0);
  EXPECT_NE(told[3], 0) << "the third block's failure";
  EXPECT_EQ(afterwards, 0) << "the fourth block went out after all";
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(out.Read("stream").size(), kBlock * 5 / 2);
}

}  // namespace
}  // namespace twinspot
