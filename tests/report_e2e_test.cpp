// The report file: its layout, its name, and its failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "example_tree.h"
#include "reference_search.h"
#include "run_binary.h"
#include "skip_without.h"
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
    if (row.unprivileged) SKIP_WITHOUT(Root);  // a skip ends the test: this row stands last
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

// A standard descriptor closed at start must not become the report's: it would get the
// console text, or be read for keys.
TEST(Report, ClosedStandardDescriptorsNeverBecomeIt) {
  enum Report { kEmpty, kFound, kFoundAndNothingSelected };
  struct Row {
    const char* name;
    std::vector<int> closed;
    std::string switchText;
    Report report;
    int status;
    std::string err;
  } rows[] = {
      // Asking shows the text so far: that write is the one that fails.
      {"standard output, asking", {1}, "-A", kEmpty, 1, ".\nI/O error 9.\r\n"},
      {"standard output and standard error, asking", {1, 2}, "-A", kEmpty, 1, ""},
      {"standard output, not asking", {1}, "", kFound, 1, ".\nI/O error 9.\r\n"},
      {"standard input", {0}, "-A", kFoundAndNothingSelected, 0, ""},
  };
  for (const Row& row : rows) {
    ExampleReport example;
    std::vector<std::string> args = {example.tree.Root(), example.elsewhere.Path("rep")};
    if (!row.switchText.empty()) args.push_back(row.switchText);
    const RunResult run = RunTwinspot(args, {.input = "2Y", .closed = row.closed});
    const std::string expected[] = {"", example.Found(),
                                    example.Found() + "Selected 0 files to delete. (0 B) (0 KB)\r\n\r\n"};
    EXPECT_EQ(example.elsewhere.Read("rep.Twinspot"), expected[row.report]) << row.name;
    EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.out << run.err;
    EXPECT_TRUE(run.err.ends_with(row.err)) << row.name << "\n" << run.err;
    EXPECT_TRUE(example.tree.Exists(example.second)) << row.name;
  }
}

TEST(Report, FailuresEndTheRunBeforeAnythingIsDeleted) {
  // A file system of one page, filled up: the report's first block finds the disk full.
  const std::string fullDisk = "mount -t tmpfs -o size=4k twinspot-full \"$0\" && "
                               "head -c 4096 /dev/zero > \"$0/fill\" && exec \"$@\"";
  struct Row {
    const char* name;
    std::string report;
    std::string message;
    bool onFullDisk;
  } rows[] = {
      {"missing folder", "missing/rep", "Invalid filename", false},
      {"a full disk", "small/rep", "Disk full", true},
  };
  for (const Row& row : rows) {
    ExampleReport example;
    example.elsewhere.Mkdir("small");
    if (row.onFullDisk) SKIP_WITHOUT(Root);  // a skip ends the test: this row stands last
    RunOptions options{.input = "2Y"};
    if (row.onFullDisk)
      options.launcher = {"unshare", "-m", "sh", "-c", fullDisk, example.elsewhere.Path("small"), TWINSPOT_BINARY};
    const RunResult run = RunTwinspot({example.tree.Root(), example.elsewhere.Path(row.report), "-A"}, options);
    EXPECT_NE(run.out.find("Exception EInOutError in module twinspot at "), std::string::npos) << row.name;
    EXPECT_TRUE(run.out.ends_with(".\n" + row.message + ".\r\n")) << row.name << "\n" << run.out << run.err;
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_TRUE(example.tree.Exists(example.second)) << row.name;
  }
}

// What stands at the report's name when it is not a plain file of its own: another
// user's trap in a shared folder, or a mistake. Nothing is written through it.
TEST(Report, OnlyARegularFileOfOneNameIsWritten) {
  enum Plant { kLinkToFile, kDanglingLink, kFifo, kFifoWithReader, kDirectory, kSecondHardLink };
  struct Row {
    const char* name;
    Plant plant;
  } rows[] = {
      {"a link to a file", kLinkToFile},       {"a dangling link", kDanglingLink},
      {"a FIFO nobody reads", kFifo},          {"a FIFO with a reader", kFifoWithReader},
      {"a directory", kDirectory},             {"a second name of a file", kSecondHardLink},
  };
  for (const Row& row : rows) {
    ExampleReport example;
    const TempTree& elsewhere = example.elsewhere;
    const std::string target = elsewhere.Write("target", "precious\n");
    const std::string report = elsewhere.Path("rep.Twinspot");
    int reader = -1;
    switch (row.plant) {
      case kLinkToFile: symlink(target.c_str(), report.c_str()); break;
      case kDanglingLink: symlink(elsewhere.Path("nothing").c_str(), report.c_str()); break;
      case kFifo: mkfifo(report.c_str(), 0666); break;
      case kFifoWithReader:
        mkfifo(report.c_str(), 0666);
        reader = open(report.c_str(), O_RDONLY | O_NONBLOCK);
        break;
      case kDirectory: elsewhere.Mkdir("rep.Twinspot"); break;
      case kSecondHardLink: link(target.c_str(), report.c_str()); break;
    }
    struct stat before {}, after {};
    lstat(report.c_str(), &before);
    const RunResult run = RunTwinspot({example.tree.Root(), elsewhere.Path("rep"), "-A"}, {.input = "2Y"});
    EXPECT_TRUE(run.out.ends_with(".\nFile access denied.\r\n")) << row.name << "\n" << run.out;
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_TRUE(example.tree.Exists(example.second)) << row.name;
    lstat(report.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << row.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << row.name;
    EXPECT_EQ(after.st_size, before.st_size) << row.name;
    EXPECT_EQ(elsewhere.Read("target"), "precious\n") << row.name;
    EXPECT_FALSE(elsewhere.Exists("nothing")) << row.name;
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << row.name;
      close(reader);
    }
  }
}

}  // namespace
}  // namespace twinspot::testing
