#include "support/failure.h"

#include <gtest/gtest.h>

namespace twinspot {
namespace {

TEST(InOutErrorMessage, Table) {
  struct Row {
    ErrorCode code;
    const char* expected;
  } rows[] = {{2, "File not found"},     {3, "Invalid filename"}, {4, "Too many open files"},
              {5, "File access denied"}, {101, "Disk full"},      {32, "I/O error 32"},
              {112, "I/O error 112"},    {kRawErrorBase + 5, "I/O error 5"}};
  for (const Row& row : rows) EXPECT_EQ(InOutErrorMessage(row.code), row.expected) << row.code;
}

TEST(FailureText, FormAndFullStop) {
  EXPECT_EQ(FailureText({"EInOutError", "File access denied"}, "twinspot", 0x4A2F),
            "Exception EInOutError in module twinspot at 00004A2F.\nFile access denied.\r\n");
  // A message that ends in a full stop gets no second one.
  EXPECT_EQ(FailureText({"EFOpenError", "Cannot open file x."}, "twinspot", 0xDEADBEEF),
            "Exception EFOpenError in module twinspot at DEADBEEF.\nCannot open file x.\r\n");
}

// Made where no memory is left, the text of exhausted memory is the one FailureText makes,
// for the longest name a file can have; a longer one is cut rather than overrun the room.
TEST(OutOfMemoryText, IsTheFailureTextMadeInPlace) {
  struct Row {
    const char* name;
    std::string program;
    std::string shownAs;
  } rows[] = {
      {"the program's name", "twinspot", "twinspot"},
      {"a name as long as a file's can be", std::string(255, 'n'), std::string(255, 'n')},
      {"a name longer than any file's", std::string(5000, 'n'), std::string(kOutOfMemoryTextRoom / 2, 'n')},
  };
  for (const Row& row : rows) {
    char room[kOutOfMemoryTextRoom];
    EXPECT_EQ(OutOfMemoryText(room, row.program, 0x0040A1B2),
              FailureText({"EOutOfMemory", "Out of memory"}, row.shownAs, 0x0040A1B2))
        << row.name;
  }
}

}  // namespace
}  // namespace twinspot
