// The Windows build under wine, with the Windows expectations: backslashes, "/" switches,
// the usage text as given, the upper-cased base folder in the paths it opens.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "example_tree.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

class Wine : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEPREFIX", "/tmp/twinspot-wine", 1);
    // The prefix is made once, before the first test waits on it.
    ASSERT_EQ(system("wineboot -i >/dev/null 2>&1"), 0);
  }
};
const auto* const kWine = ::testing::AddGlobalTestEnvironment(new Wine);

RunResult RunExe(const std::vector<std::string>& args, const std::string& input = "") {
  return RunTwinspot(args, {.input = input, .launcher = {"wine", TWINSPOT_WINDOWS_EXE}});
}

// The folder as the Windows side names it.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

const std::string kUsage = UsageText(true);

TEST(Windows, UsageAndParameterErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string after;
  } rows[] = {
      {"no parameters", {}, kUsage},
      {"only switches", {"/A"}, kUsage},
      {"a lone letter", {"X"}, kUsage},
      {"base and a letter", {"base", "X"}, "Error: Too many other params.\r\n"},
      {"slash switch as typed", {"base", "/q"}, "Error: Unknown param: q\r\n"},
      {"dash switch", {"base", "-A", "-Z"}, "Error: Unknown param: Z\r\n"},
  };
  for (const Row& row : rows) {
    const RunResult run = RunExe(row.args);
    EXPECT_EQ(run.out, kBanner + row.after) << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
  }
}

TEST(Windows, HelpAndVersionWithEitherLeader) {
  const std::string version = "Twinspot 1.0 - finds files with the same contents\r\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {"/?", {"/?"}, kBanner + kUsage},
      {"-?", {"-?"}, kBanner + kUsage},
      {"/help", {"/help"}, kBanner + kUsage},
      {"--HELP beside a folder", {"base", "--HELP"}, kBanner + kUsage},
      {"/version", {"/version"}, version},
      {"--version", {"--version"}, version},
      {"a longer word stays unknown", {"base", "/helpme"}, kBanner + "Error: Unknown param: helpme\r\n"},
  };
  for (const Row& row : rows) {
    const RunResult run = RunExe(row.args);
    EXPECT_EQ(run.out, row.out) << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
  }
}

TEST(Windows, ScanPairsReportAndDeletionThroughAPipe) {
  const ExampleTree example;
  const TempTree &tree = example.tree, &elsewhere = example.elsewhere;
  const std::string base = WindowsPath(tree.Root());
  const RunResult run = RunExe({base, WindowsPath(elsewhere.Path("rep")), "/a"}, "2Y");
  const std::string report = elsewhere.Read("rep.Twinspot");
  // The order of the pair follows the listing, whatever order the platform gives.
  const bool topFirst = report.find("\r\na.txt\r\n") < report.find("\r\nsub\\a.txt\r\n");
  const std::string first = topFirst ? "a.txt" : "sub\\a.txt", second = topFirst ? "sub\\a.txt" : "a.txt";

  EXPECT_NE(run.out.find("Base folder: " + base + "\\\r\n\r"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\rContents 4 files. (3,010 B) (2 KB)" + std::string(45, ' ') + "\r\n\r\n"), std::string::npos);
  EXPECT_NE(run.out.find(") sub\\a.txt "), std::string::npos);
  EXPECT_NE(run.out.find("   1: " + first + " - " + second + "\r\n"), std::string::npos);
  EXPECT_NE(run.out.find("Found 1 same files. (5 B) (0 KB)\r\n\r\nSelected 1 files to delete. (5 B) (0 KB)\r\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(run.out.ends_with("   1: " + second + "\r\n\r\nTwinspot finished.\r\n")) << run.out;
  EXPECT_EQ(run.status, 0);

  EXPECT_TRUE(report.starts_with("Base folder: " + Upper(base) + "\\\r\n\r\n")) << report;
  EXPECT_TRUE(report.ends_with("\r\nContents 4 files. (3,010 B) (2 KB)\r\n\r\n" + first + " - " + second +
                               "\r\n\r\nFound 1 same files. (5 B) (0 KB)\r\n\r\nSelected 1 files to delete. (5 B) "
                               "(0 KB)\r\n\r\n" + second + "\r\n"))
      << report;
  EXPECT_FALSE(tree.Exists(topFirst ? "sub/a.txt" : "a.txt"));
  EXPECT_TRUE(tree.Exists(topFirst ? "a.txt" : "sub/a.txt"));
}

// Wine makes hard links on the Linux file system, which clones no blocks on Windows' terms.
TEST(Windows, LinkMakesTheChosenNameALinkCloneFails) {
  struct Row {
    const char* name;
    const char* action;
    std::string line;  // of the chosen file
    bool linked;
  } rows[] = {
      {"link", "/H", "   1: sub\\b.txt\r\n", true},
      {"clone", "-c", "   1: Failed to clone file: sub\\b.txt\r\n", false},
  };
  for (const Row& row : rows) {
    TempTree tree, elsewhere;
    tree.Write("keep/a.txt", "twin bytes\n");
    tree.Write("sub/b.txt", "twin bytes\n");
    elsewhere.Write("dirs", "sub");
    const RunResult run =
        RunExe({WindowsPath(tree.Root()), row.action, "/L" + WindowsPath(elsewhere.Path("dirs"))}, "Y");
    EXPECT_NE(run.out.find(row.line + "\r\nTwinspot finished.\r\n"), std::string::npos) << row.name << "\n" << run.out;
    EXPECT_EQ(run.status, 0) << row.name;
    struct stat kept {}, chosen {};
    ASSERT_EQ(stat(tree.Path("keep/a.txt").c_str(), &kept), 0) << row.name;
    ASSERT_EQ(stat(tree.Path("sub/b.txt").c_str(), &chosen), 0) << row.name;
    EXPECT_EQ(kept.st_ino == chosen.st_ino, row.linked) << row.name;
    EXPECT_EQ(tree.Read("sub/b.txt"), "twin bytes\n") << row.name;
    EXPECT_EQ(EnumerationOrder(tree.Path("sub")), std::vector<std::string>{"b.txt"}) << row.name;
  }
}

TEST(Windows, NamesAreReachedAsListedAndShownAsAnsiText) {
  // Wine shows the Linux UTF-8 names as UTF-16 names; its ANSI code page is 1252.
  struct File {
    std::string path, shown;
  };
  struct Row {
    const char* name;
    File first, second;
  } rows[] = {
      {"outside the code page", {"日本1", "??1"}, {"日本2", "??2"}},
      {"in a folder outside the code page", {"a.txt", "a.txt"}, {"日本/a.txt", "??\\a.txt"}},
      {"shown by the best fit", {"Ābc", "Abc"}, {"Ābd", "Abd"}},
      {"in the code page", {"café1", "caf\xe9" "1"}, {"café2", "caf\xe9" "2"}},
      {"ending in a dot and in a blank", {"dot.", "dot."}, {"blank ", "blank "}},
  };
  for (const Row& row : rows) {
    TempTree tree, elsewhere;
    tree.Write(row.first.path, "same\n");
    tree.Write(row.second.path, "same\n");
    const RunResult run = RunExe({WindowsPath(tree.Root()), WindowsPath(elsewhere.Path("rep")), "/a"}, "2Y");
    // The pair follows the listing, whatever order the platform gives; "2" deletes its second.
    const bool listedFirst = run.out.find("   1: " + row.first.shown + " - ") != std::string::npos;
    const File &kept = listedFirst ? row.first : row.second, &deleted = listedFirst ? row.second : row.first;

    // The comparison line names the files without their folders.
    const auto nameOf = [](const File& file) { return file.shown.substr(file.shown.rfind('\\') + 1); };
    EXPECT_NE(run.out.find("\rComparing " + nameOf(kept) + " and " + nameOf(deleted) + "\r"), std::string::npos)
        << row.name << "\n" << run.out;
    EXPECT_NE(run.out.find("   1: " + kept.shown + " - " + deleted.shown + "\r\n"), std::string::npos) << row.name;
    EXPECT_TRUE(run.out.ends_with("   1: " + deleted.shown + "\r\n\r\nTwinspot finished.\r\n")) << row.name;
    EXPECT_TRUE(elsewhere.Read("rep.Twinspot").ends_with("(0 KB)\r\n\r\n" + deleted.shown + "\r\n")) << row.name;
    EXPECT_EQ(run.status, 0) << row.name;
    EXPECT_TRUE(tree.Exists(kept.path)) << row.name;
    EXPECT_FALSE(tree.Exists(deleted.path)) << row.name;
  }
}

TEST(Windows, TreesDeeperThanTheOpenFoldersAreWalkedWhole) {
  // More levels than the walk keeps open, each with an entry after the way down: the walk
  // comes back up through reopened parents to reach "side" (and the path outgrows MAX_PATH).
  TempTree tree;
  std::string path;
  for (int level = 0; level < 300; ++level) {
    path += "deep/";
    tree.Write(path + "level.txt", std::to_string(level));
  }
  tree.Write(path + "orig", "same\n");
  tree.Write("side/copy", "same\n");
  const RunResult run = RunExe({WindowsPath(tree.Root())});
  EXPECT_NE(run.out.find("\rContents 302 files. "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Found 1 same files. (5 B) (0 KB)"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
}

// The dirs list from a FIFO whose writer sends it in two pieces, "keep" at once and "-dup"
// later: taken short, it would name keep, the folder of the original.
TEST(Windows, ADirsListFromAFifoIsReadToItsRealEnd) {
  TempTree tree, work;
  tree.Write("keep/photo.jpg", "the photo");
  tree.Write("keep-dup/photo.jpg", "the photo");
  ASSERT_EQ(mkfifo(work.Path("list").c_str(), 0600), 0);
  const std::string command =
      "(printf keep; sleep 0.3; printf -- '-dup\\r\\n') > \"$0\" & exec wine \"$1\" \"$2\" \"$3\"";
  const RunResult run = RunTwinspot({}, {.input = "Y",
                                         .launcher = {"bash", "-c", command, work.Path("list"), TWINSPOT_WINDOWS_EXE,
                                                      WindowsPath(tree.Root()), "/L" + WindowsPath(work.Path("list"))}});
  EXPECT_NE(run.out.find(" (1 dirs)\r\n"), std::string::npos) << run.out;
  EXPECT_FALSE(tree.Exists("keep-dup/photo.jpg")) << run.out;
  EXPECT_TRUE(tree.Exists("keep/photo.jpg")) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST(Windows, ReportInAMissingFolderFails) {
  TempTree tree;
  tree.Write("f", "x");
  const RunResult run = RunExe({WindowsPath(tree.Root()), WindowsPath(tree.Path("missing/rep"))});
  EXPECT_NE(run.out.find("Exception EInOutError in module Twinspot.exe at "), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(".\nInvalid filename.\r\n")) << run.out;  // ERROR_PATH_NOT_FOUND
  EXPECT_EQ(run.status, 1);
}

// What stands at the report's name when it is not a plain file of its own: nothing is
// written through it. (Wine shows a Linux symbolic link as the file it points to, and
// makes no link of its own, so a link cannot be planted here.)
TEST(Windows, OnlyARegularFileOfOneNameIsWritten) {
  enum Plant { kDirectory, kSecondHardLink, kFifo, kDevice };
  struct Row {
    const char* name;
    Plant plant;
  } rows[] = {
      {"a directory", kDirectory},
      {"a second name of a file", kSecondHardLink},
      {"a FIFO, which wine shows as a pipe", kFifo},
      {"a device name (NUL.Twinspot is the NUL device)", kDevice},
  };
  for (const Row& row : rows) {
    const ExampleTree example;
    const TempTree& elsewhere = example.elsewhere;
    const std::string target = elsewhere.Write("target", "precious\n");
    const std::string report = elsewhere.Path("rep.Twinspot");
    switch (row.plant) {
      case kDirectory: elsewhere.Mkdir("rep.Twinspot"); break;
      case kSecondHardLink: ASSERT_EQ(link(target.c_str(), report.c_str()), 0) << row.name; break;
      case kFifo: ASSERT_EQ(mkfifo(report.c_str(), 0666), 0) << row.name; break;
      case kDevice: break;
    }
    struct stat before {}, after {};
    lstat(report.c_str(), &before);
    const std::string name = WindowsPath(elsewhere.Path(row.plant == kDevice ? "NUL" : "rep"));
    const RunResult run = RunExe({WindowsPath(example.tree.Root()), name, "/a"}, "2Y");
    EXPECT_TRUE(run.out.ends_with(".\nFile access denied.\r\n"))
        << row.name << "\n" << run.out << "\nstandard error:\n" << run.err;
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_TRUE(example.tree.Exists(example.first) && example.tree.Exists(example.second)) << row.name;
    lstat(report.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << row.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << row.name;
    EXPECT_EQ(after.st_size, before.st_size) << row.name;
    EXPECT_EQ(elsewhere.Read("target"), "precious\n") << row.name;
  }
}

TEST(Windows, AFullDiskIsDiskFull) {
  SKIP_WITHOUT(Root);
  const ExampleTree example;
  example.elsewhere.Mkdir("small");
  // A file system of one page, filled up, mounted where only this run sees it. Wine's
  // server opens the files of every wine process and may be older than this mount, so the
  // report is named through the mounts the shell sees (/proc/<its pid>/root), as both do.
  const std::string fullDisk = R"(mount -t tmpfs -o size=4k twinspot-full "$0" && head -c 4096 /dev/zero > "$0/fill" )"
                               R"(&& wine "$1" "$2" "Z:\\proc\\$$\\root$3" /a)";
  const std::string report = WindowsPath(example.elsewhere.Path("small/rep")).substr(2);  // without "Z:"
  const RunResult run =
      RunTwinspot({}, {.input = "2Y",
                       .launcher = {"unshare", "-m", "sh", "-c", fullDisk, example.elsewhere.Path("small"),
                                    TWINSPOT_WINDOWS_EXE, WindowsPath(example.tree.Root()), report}});
  EXPECT_NE(run.out.find("Exception EInOutError in module Twinspot.exe at "), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(".\nDisk full.\r\n")) << run.out << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(example.tree.Exists(example.first) && example.tree.Exists(example.second));
  EXPECT_FALSE(example.elsewhere.Exists("small/rep.Twinspot")) << "the report was made outside the full disk";
}

// The processors the process may run on, and the program's own path, as the platform
// layer tells them (tests/win32_platform_probe.cpp). Wine passes Linux's affinity on as
// the process's, and keeps the machine's as the system's. The folder's disk never tells
// wine whether it seeks: the run takes it as one that does not.
TEST(Windows, TheProcessAsThePlatformLayerSeesIt) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  struct Row {
    const char* name;
    std::vector<std::string> launcher;
    int processors;
  } rows[] = {
      {"as started", {"wine"}, CPU_COUNT(&allowed)},
      {"on one processor", {"taskset", "-c", std::to_string(first), "wine"}, 1},
  };
  TempTree tree;
  for (Row& row : rows) {
    row.launcher.push_back(TWINSPOT_WINDOWS_PROBE);
    const RunResult run = RunTwinspot({WindowsPath(tree.Root())}, {.launcher = row.launcher});
    EXPECT_EQ(run.out, "processors " + std::to_string(row.processors) +  // text mode: CR LF
                           "\r\nrotational 0\r\nprogram " + WindowsPath(TWINSPOT_WINDOWS_PROBE) + "\r\n")
        << row.name << "\n" << run.err;
    EXPECT_EQ(run.status, 0) << row.name;
  }
}

}  // namespace
}  // namespace twinspot::testing
