#include "scan/scan_progress.h"

#include <gtest/gtest.h>

namespace twinspot {
namespace {

std::string Line(std::string_view dir, std::string_view name, size_t count) {
  std::string out;
  AppendScanProgressLine(out, dir, name, count);
  return out;
}

TEST(ScanProgressLine, ShortAndLongForms) {
  const std::string fits(79 - 16, 'p');  // "Searching: (1) " is 15, plus one
  struct Row {
    const char* name;
    std::string dir, entry;
    size_t count;
    std::string expected;
  } rows[] = {
      {"dot entry of the base", "", ".", 0, "Searching: (0) ." + std::string(63, ' ')},
      {"parent entry below the top", "sub/", "..", 3, "Searching: (3) sub/.." + std::string(58, ' ')},
      {"exactly 79 wide, no blank added", "", std::string(64, 'n'), 1, "Searching: (1) " + std::string(64, 'n')},
      {"80 switches to the long form", "d/", std::string(63, 'n'), 1,
       "Searching: (1) ..." + std::string(61, 'n')},
      {"tail may start inside the directory", std::string(30, 'd') + "/", std::string(40, 'n'), 1,
       "Searching: (1) ..." + std::string(20, 'd') + "/" + std::string(40, 'n')},
      {"count of 10 drops one more", "", std::string(90, 'n'), 10, "Searching: (10) ..." + std::string(60, 'n')},
  };
  for (const Row& row : rows) {
    const std::string line = Line(row.dir, row.entry, row.count);
    EXPECT_EQ(line, "\r" + row.expected) << row.name;
    EXPECT_EQ(line.size(), 80u) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
