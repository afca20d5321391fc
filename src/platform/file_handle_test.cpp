/*
 * Writes each row's data to a temporary file, reads it back with ReadWholeFile and compares the
 * status and the text. The rows place the end of the text before, at and past the limit, within
 * one block and across two.
 */
#include "status_testing.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace twinspot::platform {
namespace {

TEST(ReadWholeFile, EndsAtTheFirstNulAndAtTheLimit) {
  struct Row {
    const char* name;
    std::string data;
    size_t limit;
    std::string text;  // what is read when it succeeds
    bool tooLarge;
  } rows[] = {
      {"plain text", "ab\ncd", 100, "ab\ncd", false},
      {"a NUL ends the text", std::string("ab\0cd", 5), 100, "ab", false},
      {"text of the limit's length", "0123456789", 10, "0123456789", false},
      {"one byte over the limit", "0123456789A", 10, "", true},
      {"a long tail after the NUL", std::string("abc\0", 4) + std::string(200000, 'x'), 10, "abc", false},
      {"over the limit in a later block", std::string(70000, 'x'), 65537, "", true},
  };
  for (const Row& row : rows) {
    // An array and not a pointer to a literal, since mkstemp writes the name it chose over the
    // X's.
    char path[] = "/tmp/twinspot-read-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, row.data.data(), row.data.size()), ssize_t(row.data.size())) << row.name;
    close(fd);
    std::string contents;
    const Status read = ReadWholeFile(path, contents, row.limit);
    // Removed before the checks, so the file is gone whatever they find.
    unlink(path);
    // A success shows as an unnamed call with code 0; a text over the limit is told as a failed
    // read, not a failed open.
    EXPECT_EQ(read.FailedCall(), row.tooLarge ? Status::Call::Read : Status::Call::Unnamed) << row.name;
    EXPECT_EQ(read.Code(), row.tooLarge ? FileTooLarge() : 0) << row.name;
    // After a failure the text is not compared, as contents may hold an earlier block: the last
    // row leaves 65536 bytes there.
    if (!row.tooLarge) {
      EXPECT_EQ(contents, row.text) << row.name;
    }
  }
}

}  // namespace
}  // namespace twinspot::platform
