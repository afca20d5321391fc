#include "support/text.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace twinspot {
namespace {

TEST(IncludePathDelimiter, Table) {
  const std::string d(1, platform::PathDelimiter());
  const bool backslashDelimits = platform::IsPathDelimiter('\\');
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      {"empty stays empty", "", ""},
      {"delimiter added", "dir", "dir" + d},
      {"a drive gets one", "D:", "D:" + d},
      {"ends in the delimiter", "dir" + d, "dir" + d},
      {"ends in a slash", "dir/", "dir/"},
      {"ends in a backslash, a delimiter only where it is one", "dir\\", backslashDelimits ? "dir\\" : "dir\\" + d},
      {"a lone backslash", "\\", backslashDelimits ? "\\" : "\\" + d},
  };
  for (const Row& row : rows) EXPECT_EQ(IncludePathDelimiter(row.text), row.expected) << row.name;
}

TEST(PadRight, Table) {
  struct Row {
    const char* name;
    std::string text;
    char fill;
    int32_t width;
    std::string expected;
  } rows[] = {
      {"widened", "abc", '.', 5, "abc.."},
      {"never shortened", "abcdef", '.', 3, "abcdef"},
      {"empty text", "", '.', 3, "..."},
      {"zero width", "ab", '.', 0, "ab"},
      {"negative width", "ab", '.', -4, "ab"},
  };
  for (const Row& row : rows) EXPECT_EQ(PadRight(row.text, row.fill, row.width), row.expected) << row.name;
}

TEST(PadSpaces, WidthSeventyNine) {
  EXPECT_EQ(PadSpaces(std::string(79, 'x'), 79), std::string(79, 'x'));
  EXPECT_EQ(PadSpaces(std::string(80, 'x'), 79), std::string(80, 'x'));
  EXPECT_EQ(PadSpaces("0123456789", 79), "0123456789" + std::string(69, ' '));
}

TEST(FormatGrouped, Table) {
  struct Row {
    int64_t value;
    const char* expected;
  } rows[] = {{0, "0"},           {7, "7"},           {12, "12"},
              {123, "123"},       {1234, "1,234"},    {12345, "12,345"},
              {123456, "123,456"}, {1234567, "1,234,567"}, {4294967295, "4,294,967,295"},
              {5368709120, "5,368,709,120"}};
  for (const Row& row : rows) EXPECT_EQ(FormatGrouped(row.value, 3, ','), row.expected) << row.value;
}

TEST(UpperCaseAscii, OnlyLettersAtoZChange) {
  EXPECT_EQ(UpperCaseAscii(""), "");
  EXPECT_EQ(UpperCaseAscii("abz AZ 09 .,\\/~"), "ABZ AZ 09 .,\\/~");
  EXPECT_EQ(UpperCaseAscii("\xe9t\xe9"), "\xe9T\xe9");
}

TEST(Appenders, MatchTheStringForms) {
  std::string out;
  AppendRightAligned(out, 7, 4);
  AppendRightAligned(out, 12345, 4);
  AppendDecimal(out, 0);
  EXPECT_EQ(out, "   7123450");
  EXPECT_TRUE(EqualIgnoringCase("Sub/A.txt", "SUB/a.TXT"));
  EXPECT_FALSE(EqualIgnoringCase("\xe9", "\xc9"));
}

}  // namespace
}  // namespace twinspot
