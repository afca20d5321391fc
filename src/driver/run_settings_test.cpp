/*
 * Checks how a command line becomes the plain values of a run, and how the thread and disk reader
 * counts are chosen. The first two tests put a command line in place, then read it on the real
 * system; the last calls the two counting functions directly.
 */
#include "driver/run_settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "command_line_in_place.h"
#include "platform/platform.h"

namespace twinspot {
namespace {

TEST(ReadRunSettings, EachTextAsTheRunUsesIt) {
  testing::CommandLineInPlace line({"-l/lists/One", "dir/Sub", "-a", "Rep.txt", "-Lsecond", "-d1"});
  TCmdParams params;
  const TRunSettings settings = ReadRunSettings(platform::SystemEnv(), params, nullptr);
  EXPECT_EQ(settings.BaseFolder, "dir/Sub");
  EXPECT_EQ(settings.BaseFolderForFiles, "dir/Sub/");  // POSIX names keep their case
  EXPECT_EQ(settings.ReportBaseFolder, "DIR/SUB/");
  EXPECT_EQ(settings.ReportName, "Rep.txt.Twinspot");
  // Either case of L is accepted and only that letter is cut off, so "-Lsecond" gives "second".
  EXPECT_EQ(settings.DirsLists, (std::vector<std::string>{"/lists/One", "second"}));
  EXPECT_TRUE(settings.AskMode);
  EXPECT_TRUE(settings.AnySwitch);
  // Reading turns the mode on for the switches and the report's base folder, so it must be cleared
  // again.
  EXPECT_FALSE(params.UpperCaseMode);
}

TEST(ReadRunSettings, NoReportAndNoSwitch) {
  testing::CommandLineInPlace line({"dir"});
  TCmdParams params;
  const TRunSettings settings = ReadRunSettings(platform::SystemEnv(), params, "3");
  EXPECT_EQ(settings.Threads, 3u);
  EXPECT_EQ(settings.ReportName, "");
  EXPECT_TRUE(settings.DirsLists.empty());
  EXPECT_FALSE(settings.AskMode);
  EXPECT_FALSE(settings.AnySwitch);
}

// The threads compare what the page cache holds on every disk; only a disk that really
// rotates is read by one of them at a time.
TEST(ComparisonThreads, TheSettingFirstThenTheProcessorsAndOneReaderOfASpinningDisk) {
  // Repeats the cap of 8, so the fallback rows hold on any machine.
  const unsigned processors = std::min(platform::SystemEnv().ProcessorCount(), 8u);
  struct Row {
    const char* name;
    const char* setting;
    unsigned threads;
  } rows[] = {
      {"set", "3", 3},
      {"set beyond the most that are started", "100000", 256},
      {"set to no number", "many", processors},
      {"set to nought", "0", processors},
      {"not set", nullptr, processors},
  };
  // "many" stops the parse at its first letter and "0" is below 1, so both fall back to the
  // processors.
  for (const Row& row : rows) EXPECT_EQ(ComparisonThreads(row.setting, platform::SystemEnv().ProcessorCount()), row.threads) << row.name;
  EXPECT_EQ(DiskReaders(true), 1u) << "a spinning disk";
  EXPECT_EQ(DiskReaders(false), 0u) << "any other disk: any number";
}

}  // namespace
}  // namespace twinspot
