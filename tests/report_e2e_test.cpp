// The report file: its layout, its name, and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "example_tree.h"
#include "reference_search.h"
#include "run_binary.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

const std::string kClear = "\r" + std::string(79, ' ') + "\r";

// The reports the example tree gives.
struct ExampleReport : ExampleTree {
  std::string Header() const {
    std::string text = "Base folder: " + Upper(tree.Root()) + "/\r\n\r\n";
    for (const std::string& path : listing) text += path + "\r\n";
    return text + "\r\nContents 4 files. (3,010 B) (2 KB)\r\n\r\n";
  }
  std::string Found() const {
    return Header() + first + " - " + second + "\r\n\r\nFound 1 same files. (5 B) (0 KB)\r\n\r\n";
  }
};

TEST(Report, TheWorkedExample) {
  const std::string selected = "Selected 1 files to delete. (5 B) (0 KB)\r\n\r\n";
  struct Row {
    const char* name;
    std::string keys;
    bool unprivileged;
    std::string reportEnd, consoleEnd;
    bool secondSurvives;
  } rows[] = {
      {"keys 2 and Y", "2Y", false, "SECOND\r\n", "Delete files ('Y', 'N') ?" + kClear + "   1: SECOND\r\n\r\n", false},
      {"key N deletes nothing", "2N", false, "", "Delete files ('Y', 'N') ?" + kClear, true},
      {"a deletion that fails", "2y", true, "Failed to delete file: SECOND\r\n",
       "Delete files ('Y', 'N') ?" + kClear + "   1: Failed to delete file: SECOND\r\n\r\n", true},
  };
  for (const Row& row : rows) {
    ExampleReport example;
    auto fill = [&](std::string text) {
      const size_t at = text.find("SECOND");
      return at == std::string::npos ? text : text.replace(at, 6, example.second);
    };
    if (row.unprivileged) chmod(example.tree.Path(example.second.find('/') != std::string::npos ? "sub" : "").c_str(), 0555);
    const RunResult run = RunTwinspot({example.tree.Root(), example.elsewhere.Path("rep"), "-A"},
                                      {.input = row.keys, .unprivileged = row.unprivileged});
    EXPECT_EQ(example.elsewhere.Read("rep.Twinspot"), example.Found() + selected + fill(row.reportEnd)) << row.name;
    EXPECT_TRUE(run.out.ends_with("Found 1 same files. (5 B) (0 KB)\r\n\r\n" + selected + fill(row.consoleEnd) +
                                  "Twinspot finished.\r\n"))
        << row.name << "\n" << run.out;
    EXPECT_EQ(example.tree.Exists(example.second), row.secondSurvives) << row.name;
    EXPECT_TRUE(example.tree.Exists(example.first)) << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
  }
}

TEST(Report, WithoutSwitchEndsAfterTheSummary) {
  ExampleReport example;
  RunTwinspot({example.tree.Root(), example.elsewhere.Path("rep")});
  EXPECT_EQ(example.elsewhere.Read("rep.Twinspot"), example.Found());
}

TEST(Report, EmptyBaseNoPairsAndNothingChosen) {
  TempTree tree, elsewhere;
  tree.Mkdir("empty");
  tree.Write("full/one", "1");
  tree.Write("full/two", "22");
  RunTwinspot({tree.Path("empty"), elsewhere.Path("empty")});
  EXPECT_EQ(elsewhere.Read("empty.Twinspot"), "Base folder: " + Upper(tree.Path("empty")) +
                                                  "/\r\n\r\n\r\nContents 0 files. (0 B) (0 KB)\r\n\r\n"
                                                  "Found 0 same files. (0 B) (0 KB)\r\n\r\n");
  RunTwinspot({tree.Path("full"), elsewhere.Path("full"), "-D1"});
  const std::string report = elsewhere.Read("full.Twinspot");
  EXPECT_TRUE(report.ends_with("\r\nContents 2 files. (3 B) (0 KB)\r\n\r\nFound 0 same files. (0 B) (0 KB)\r\n\r\n"
                               "Selected 0 files to delete. (0 B) (0 KB)\r\n\r\n"))
      << report;
}

TEST(Report, NameAsTypedWithTheExtensionAlwaysAdded) {
  TempTree tree, elsewhere;
  tree.Write("f", "x");
  elsewhere.Write("old.Twinspot", std::string(5000, 'o'));
  RunTwinspot({tree.Root(), "Out"}, {.workingFolder = elsewhere.Root()});
  RunTwinspot({tree.Root(), "out.Twinspot"}, {.workingFolder = elsewhere.Root()});
  RunTwinspot({tree.Root(), "old"}, {.workingFolder = elsewhere.Root()});
  EXPECT_TRUE(elsewhere.Exists("Out.Twinspot"));
  EXPECT_TRUE(elsewhere.Exists("out.Twinspot.Twinspot"));
  EXPECT_EQ(elsewhere.Read("old.Twinspot"), elsewhere.Read("Out.Twinspot"));  // truncated, not appended to
}

TEST(Report, FailuresEndTheRunBeforeAnythingIsDeleted) {
  struct Row {
    const char* name;
    std::string report;
    std::string message;
  } rows[] = {
      {"missing folder", "missing/rep", "Invalid filename"},
      {"a directory of that name", "dir", "File access denied"},
      {"a full disk behind a link", "full", "Disk full"},
  };
  for (const Row& row : rows) {
    ExampleReport example;
    example.elsewhere.Mkdir("dir.Twinspot");
    symlink("/dev/full", example.elsewhere.Path("full.Twinspot").c_str());
    const RunResult run =
        RunTwinspot({example.tree.Root(), example.elsewhere.Path(row.report), "-A"}, {.input = "2Y"});
    EXPECT_NE(run.out.find("Exception EInOutError in module twinspot at "), std::string::npos) << row.name;
    EXPECT_TRUE(run.out.ends_with(".\n" + row.message + ".\r\n")) << row.name << "\n" << run.out;
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_TRUE(example.tree.Exists(example.second)) << row.name;
  }
}

}  // namespace
}  // namespace twinspot::testing
