#include "driver/run_settings.h"

#include <gtest/gtest.h>

#include "command_line_in_place.h"

namespace twinspot {
namespace {

TEST(ReadRunSettings, EachTextAsTheRunUsesIt) {
  testing::CommandLineInPlace line({"-l/lists/One", "dir/Sub", "-a", "Rep.txt", "-Lsecond", "-d1"});
  TCmdParams params(false);
  const TRunSettings settings = ReadRunSettings(params, nullptr);
  EXPECT_EQ(settings.BaseFolder, "dir/Sub");
  EXPECT_EQ(settings.BaseFolderForFiles, "dir/Sub/");  // POSIX names keep their case
  EXPECT_EQ(settings.ReportBaseFolder, "DIR/SUB/");
  EXPECT_EQ(settings.ReportName, "Rep.txt.Twinspot");
  EXPECT_EQ(settings.DirsLists, (std::vector<std::string>{"/lists/One", "second"}));
  EXPECT_TRUE(settings.AskMode);
  EXPECT_TRUE(settings.AnySwitch);
  EXPECT_FALSE(params.UpperCaseMode);
}

TEST(ReadRunSettings, NoReportAndNoSwitch) {
  testing::CommandLineInPlace line({"dir"});
  TCmdParams params(false);
  const TRunSettings settings = ReadRunSettings(params, "3");
  EXPECT_EQ(settings.Threads, 3u);
  EXPECT_EQ(settings.ReportName, "");
  EXPECT_TRUE(settings.DirsLists.empty());
  EXPECT_FALSE(settings.AskMode);
  EXPECT_FALSE(settings.AnySwitch);
}

}  // namespace
}  // namespace twinspot
