#include "support/failure.h"

#include <gtest/gtest.h>

namespace twinspot {
namespace {

TEST(InOutErrorMessage, Table) {
  struct Row {
    ErrorCode code;
    const char* expected;
  } rows[] = {{2, "File not found"},      {3, "Invalid filename"},        {4, "Too many open files"},
              {5, "File access denied"},  {100, "Read beyond end of file"}, {101, "Disk full"},
              {106, "Invalid numeric input"}, {32, "I/O error 32"},       {112, "I/O error 112"},
              {kRawErrorBase + 5, "I/O error 5"}};
  for (const Row& row : rows) EXPECT_EQ(InOutErrorMessage(row.code), row.expected) << row.code;
}

TEST(FailureText, FormAndFullStop) {
  EXPECT_EQ(FailureText({"EInOutError", "File access denied"}, "twinspot", 0x4A2F),
            "Exception EInOutError in module twinspot at 00004A2F.\nFile access denied.\r\n");
  // A message that ends in a full stop gets no second one.
  EXPECT_EQ(FailureText({"EFOpenError", "Cannot open file x."}, "twinspot", 0xDEADBEEF),
            "Exception EFOpenError in module twinspot at DEADBEEF.\nCannot open file x.\r\n");
}

}  // namespace
}  // namespace twinspot
