/*
 * Checks SplitCommandLine against a table of raw lines and the parameters expected from them, then
 * against lines built with many parameters. The raw lines begin with a program name, which must
 * not appear in the result.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace twinspot {
namespace {

TEST(SplitCommandLine, Table) {
  using Params = std::vector<std::string>;
  // In the rows, a string is broken after a hex escape when a hex digit follows: "\x01c" in one
  // piece would be the single byte 0x1c, not byte 1 and a c.
  struct Row {
    const char* name;
    std::string raw;
    Params params;
  } rows[] = {
      {"program name only", "Twinspot.exe", {}},
      {"quoted program name", "\"C:\\Program Files\\Twinspot.exe\" d:\\data", {"d:\\data"}},
      {"quotes inside a parameter", "t ab\"c d\"e", {"abc de"}},
      {"tabs and control characters separate", "t a\tb\x01" "c\x1f" "d \r\n e", {"a", "b", "c", "d", "e"}},
      {"trailing quote runs to the end", "t \"open ended", {"open ended"}},
      {"quotes standing alone are skipped", "t \"\" a \"\"b", {"a", "b"}},
      {"quotes alone at the end end the list", "t a \"\"", {"a"}},
      {"quoted blank is a parameter", "t \" \" x", {" ", "x"}},
      {"bytes above 127 are ordinary", "t \xe9t\xe9 \xa0", {"\xe9t\xe9", "\xa0"}},
      {"runs of blanks", "t    a     b   ", {"a", "b"}},
      {"switches", "t base /A -d1", {"base", "/A", "-d1"}},
  };
  for (const Row& row : rows) EXPECT_EQ(SplitCommandLine(row.raw), row.params) << row.name;
}

TEST(SplitCommandLine, ManyParameters) {
  // The counts lie on both sides of what one byte can hold; the size and the last parameter
  // together show that nothing was cut off.
  for (int count : {255, 256}) {
    std::string raw = "Twinspot.exe";
    for (int k = 0; k < count; ++k) raw += " p" + std::to_string(k);
    const std::vector<std::string> params = SplitCommandLine(raw);
    ASSERT_EQ(params.size(), size_t(count));
    EXPECT_EQ(params.back(), "p" + std::to_string(count - 1));
  }
}

}  // namespace
}  // namespace twinspot
