// The example tree of the run's documentation: a.txt (5 bytes), b.bin (3,000 bytes),
// sub/a.txt (a copy of a.txt) and the empty z.txt; and the texts every run prints.
#pragma once

#include <string>
#include <vector>

#include "temp_tree.h"

namespace twinspot::testing {

struct ExampleTree {
  ExampleTree();
  TempTree tree;
  TempTree elsewhere;  // for reports and lists, outside the tree
  std::vector<std::string> listing;
  std::string first, second;  // the identical pair, in list order
};

// The 19 lines of the usage text, as the platform's build prints them.
std::string UsageText(bool windows);

// a to z upper-cased, as the report shows the base folder.
std::string Upper(std::string text);

}  // namespace twinspot::testing
