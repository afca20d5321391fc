// The command line, the usage text, the parameter errors, the dirs list and output
// failures, byte for byte on the built program.
#include <gtest/gtest.h>

#include "example_tree.h"
#include "run_binary.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

const std::string kUsage = UsageText(false);

TEST(CommandLine, EarlyEndsPrintTheirTextAndExitZero) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string after;
  } rows[] = {
      {"no parameters", {}, kUsage},
      {"only switches", {"-A", "-Q"}, kUsage},
      {"a lone letter", {"X"}, kUsage},
      {"base and a letter", {"base", "X"}, "Error: Too many other params.\r\n"},
      {"three plains, switch never checked", {"one", "two", "three", "-Q"}, "Error: Too many other params.\r\n"},
      {"unknown switch as typed", {"base", "-q"}, "Error: Unknown param: q\r\n"},
      {"lone leader", {"base", "-"}, "Error: Unknown param: \r\n"},
      {"first unknown only", {"base", "-A", "-Q", "-Z"}, "Error: Unknown param: Q\r\n"},
      {"two letters refused", {"base", "-AB"}, "Error: Unknown param: AB\r\n"},
      {"clone and link together", {"base", "-c", "-A", "-H"}, "Error: Switches C and H exclude each other.\r\n"},
      {"an unknown switch before clone and link", {"base", "-C", "-H", "-Q"}, "Error: Unknown param: Q\r\n"},
  };
  for (const Row& row : rows) {
    const RunResult run = RunTwinspot(row.args);
    EXPECT_EQ(run.out, kBanner + row.after) << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
    EXPECT_EQ(run.err, "") << row.name;
  }
}

TEST(CommandLine, HelpAndVersionPrintTheirTextAndExitZero) {
  const std::string usage = kBanner + kUsage;
  const std::string version = "Twinspot 1.0 - finds files with the same contents\r\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {"--help", {"--help"}, usage},
      {"in any letter case", {"--HELP"}, usage},
      {"one dash", {"-help"}, usage},
      {"-?", {"-?"}, usage},
      {"among a folder and a switch", {"base", "-A", "--help"}, usage},
      {"before an unknown switch", {"--help", "base", "-Q"}, usage},
      {"after an unknown switch", {"base", "-Q", "--help"}, usage},
      {"beside too many plains", {"one", "two", "three", "--help"}, usage},
      {"--version", {"--version"}, version},
      {"--version in any letter case", {"--Version"}, version},
      {"-version", {"-version"}, version},
      {"--version with a folder", {"base", "--version"}, version},
      {"the first of the two counts, version", {"--version", "--help"}, version},
      {"the first of the two counts, help", {"base", "--help", "--version"}, usage},
      {"a longer word stays unknown", {"base", "--helpme"}, kBanner + "Error: Unknown param: -helpme\r\n"},
      {"a shorter word stays unknown", {"base", "--vers"}, kBanner + "Error: Unknown param: -vers\r\n"},
  };
  for (const Row& row : rows) {
    TempTree tree;
    const RunResult run = RunTwinspot(row.args, {.workingFolder = tree.Root()});
    EXPECT_EQ(run.out, row.out) << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
    EXPECT_EQ(run.err, "") << row.name;
  }
}

TEST(CommandLine, MoreThan255ParametersAreRefused) {
  std::vector<std::string> args(255, "-A");
  args[0] = "base";
  RunResult run = RunTwinspot(args);
  EXPECT_EQ(run.out.find("Error: Too many params"), std::string::npos);
  args.push_back("-A");
  run = RunTwinspot(args);
  EXPECT_EQ(run.out, kBanner + "Error: Too many params (at most 255).\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(CommandLine, ReportAnnouncedRightAfterTheBanner) {
  TempTree tree;
  const RunResult run = RunTwinspot({tree.Path("missing"), "out"}, {.workingFolder = tree.Root()});
  EXPECT_TRUE(run.out.starts_with(kBanner + "Generate report to out.Twinspot\r\nBase folder: ")) << run.out;
  EXPECT_EQ(run.status, 0);
}

TEST(DirsList, LinesAndCounts) {
  TempTree tree;
  tree.Write("sample", "CanDelete/Yes/\r\nCanDelete/3\nX/");
  tree.Write("empty", "");
  tree.Write("blank-lines", "a\n\n\rb");
  const std::string base = tree.Path("none");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string lines;
  } rows[] = {
      {"the sample gives 3", {base, "-Lsample"}, "Dirs list: sample (3 dirs)\r\n"},
      {"empty file gives 0", {base, "-lempty"}, "Dirs list: empty (0 dirs)\r\n"},
      {"empty lines count", {base, "-Lblank-lines"}, "Dirs list: blank-lines (4 dirs)\r\n"},
      {"one line per switch", {base, "-Lsample", "-Lempty"},
       "Dirs list: sample (3 dirs)\r\nDirs list: empty (0 dirs)\r\n"},
  };
  for (const Row& row : rows) {
    const RunResult run = RunTwinspot(row.args, {.workingFolder = tree.Root()});
    EXPECT_EQ(run.out.substr(0, kBanner.size() + row.lines.size() + 13), kBanner + row.lines + "Base folder: ")
        << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
  }
}

TEST(DirsList, MissingFileFailsOnTheSameLine) {
  TempTree tree;
  for (const std::string& name : {std::string("nosuch"), std::string("")}) {
    const RunResult run = RunTwinspot({tree.Root(), "-L" + name}, {.workingFolder = tree.Root()});
    EXPECT_EQ(run.out.substr(0, kBanner.size()), kBanner);
    const std::string rest = run.out.substr(kBanner.size());
    EXPECT_TRUE(rest.starts_with("Dirs list: " + name + "Exception EFOpenError in module twinspot at ")) << rest;
    EXPECT_TRUE(rest.ends_with(".\nCannot open file " + name + ".\r\n")) << rest;
    EXPECT_EQ(run.status, 1);
  }
}

TEST(DirsList, PipeIsReadToItsRealEnd) {
  // The list arrives in two pieces: "keep" at once, "-dup" later. Taken short, it would
  // name keep, the folder of the original.
  TempTree tree;
  tree.Write("keep/photo.jpg", "the photo");
  tree.Write("keep-dup/photo.jpg", "the photo");
  const std::string command = "exec \"$0\" \"$@\" -L<(printf keep; sleep 0.3; printf -- '-dup\\n')";
  const RunResult run =
      RunTwinspot({tree.Root()}, {.input = "Y", .launcher = {"bash", "-c", command, TWINSPOT_BINARY}});
  EXPECT_NE(run.out.find(" (1 dirs)\r\n"), std::string::npos) << run.out;
  EXPECT_FALSE(tree.Exists("keep-dup/photo.jpg"));
  EXPECT_TRUE(tree.Exists("keep/photo.jpg"));
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST(DirsList, EndlessZerosEndAtTheFirstByte) {
  const RunResult run = RunTwinspot({"missing", "-L/dev/zero"});
  EXPECT_TRUE(run.out.starts_with(kBanner + "Dirs list: /dev/zero (0 dirs)\r\n")) << run.out;
  EXPECT_EQ(run.status, 0);
}

TEST(Output, ClosedPipeAndFullDiskFailWithStatusOne) {
  TempTree tree;
  tree.Write("a", "x");
  RunResult run = RunTwinspot({tree.Root()}, {.closedPipe = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Exception EInOutError in module twinspot at "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(".\nI/O error 32.\r\n"), std::string::npos) << run.err;
  run = RunTwinspot({tree.Root()}, {.stdoutPath = "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(".\nDisk full.\r\n"), std::string::npos) << run.err;
}

TEST(Output, RedirectedRunHoldsNoEscapeByte) {
  TempTree tree;
  tree.Write("a", "x");
  const RunResult run = RunTwinspot({tree.Root(), "-A"});
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(run.out.ends_with("Twinspot finished.\r\n"));
}

}  // namespace
}  // namespace twinspot::testing
