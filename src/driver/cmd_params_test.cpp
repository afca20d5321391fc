#include "driver/cmd_params.h"

#include <gtest/gtest.h>

#include <vector>

#include "command_line_in_place.h"

namespace twinspot {
namespace {

using CommandLine = testing::CommandLineInPlace;

TEST(TCmdParams, KindsOfParameters) {
  CommandLine line({"x", "X", "xy", "x:", "-", "--a", "-q", "/abs/path", "7", "\xe9"});
  TCmdParams params;
  struct Row {
    int position;
    TParamKind kind;
  } rows[] = {{1, pkLetter}, {2, pkLetter}, {3, pkPlain},  {4, pkPlain},  {5, pkSwitch}, {6, pkSwitch},
              {7, pkSwitch}, {8, pkPlain},  {9, pkPlain},  {10, pkPlain}, {11, pkPlain}};
  for (const Row& row : rows) EXPECT_EQ(params.ParamKind(row.position), row.kind) << "position " << row.position;
  EXPECT_EQ(params.CountParams(pkLetter), 2);
  EXPECT_EQ(params.CountParams(pkSwitch), 3);
  EXPECT_EQ(params.CountParams(pkPlain), 5);
}

TEST(TCmdParams, FetchesWithAndWithoutUpperCaseMode) {
  CommandLine line({"base", "-d1", "X", "--a", "report", "-", "-\xe9x"});
  TCmdParams params;
  struct Row {
    const char* name;
    TParamKind kind;
    int n;
    bool upper;
    std::string expected;
  } rows[] = {
      {"switch as typed", pkSwitch, 1, false, "d1"},
      {"switch upper-cased", pkSwitch, 1, true, "D1"},
      {"double leader keeps one", pkSwitch, 2, false, "-a"},
      {"double leader upper", pkSwitch, 2, true, "-A"},
      {"lone leader is empty", pkSwitch, 3, true, ""},
      {"byte above 127 unchanged", pkSwitch, 4, true, "\xe9X"},
      {"letter between plains does not shift", pkPlain, 2, false, "report"},
      {"plain upper-cased", pkPlain, 1, true, "BASE"},
      {"ordinal 0", pkPlain, 0, true, ""},
      {"beyond the count", pkPlain, 3, true, ""},
      {"letter", pkLetter, 1, false, "X"},
  };
  for (const Row& row : rows) {
    params.UpperCaseMode = row.upper;
    EXPECT_EQ(params.GetParam(row.kind, row.n), row.expected) << row.name;
  }
}

TEST(TCmdParams, HasParamIsCaseBlindOnlyInUpperCaseMode) {
  CommandLine line({"base", "-a", "-AB", "-\xe9"});
  TCmdParams params;
  params.UpperCaseMode = true;
  EXPECT_TRUE(params.HasParam(pkSwitch, "A"));
  EXPECT_TRUE(params.HasParam(pkSwitch, "a"));
  EXPECT_FALSE(params.HasParam(pkSwitch, "B"));
  EXPECT_FALSE(params.HasParam(pkSwitch, "\xc9"));
  EXPECT_TRUE(params.HasParam(pkSwitch, "\xe9"));
  params.UpperCaseMode = false;
  EXPECT_FALSE(params.HasParam(pkSwitch, "A"));
  EXPECT_TRUE(params.HasParam(pkSwitch, "a"));
}

TEST(TCmdParams, CountStopsAtFirstEmptyParameter) {
  CommandLine line({"base", "-a", "", "more"});
  TCmdParams params;
  EXPECT_EQ(TCmdParams::TotalParams(), 2);
  EXPECT_EQ(params.CountParams(pkPlain), 1);
  EXPECT_EQ(params.GetParam(pkPlain, 2), "");
}

TEST(TCmdParams, NoParameters) {
  CommandLine line({});
  TCmdParams params;
  params.UpperCaseMode = true;
  EXPECT_EQ(params.CountParams(pkPlain), 0);
  EXPECT_EQ(params.GetParam(pkPlain, 1), "");
  EXPECT_FALSE(params.HasParam(pkSwitch, "A"));
}

}  // namespace
}  // namespace twinspot
