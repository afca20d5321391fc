// The tree scan as the console shows it: the base folder line, a progress line for every
// entry, the contents line; and what the walk lists, enters and leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

// Progress lines start with a carriage return and overwrite one another, so blanks up to 79
// columns wipe what a longer one left. Longer text is returned whole.
std::string Padded(std::string text) {
  if (text.size() < 79) text.append(79 - text.size(), ' ');
  return text;
}

// A line over 79 characters keeps the end of its path: 12 characters before the number, 5 after it
// and a tail of 62 less the number's digits make 79. With a count of 10 that is 12 + 2 + 5 + 60.
// Such a path is longer than its tail, so substr stays in range.
std::string ProgressLine(const std::string& path, size_t count) {
  const std::string number = std::to_string(count);
  const std::string line = "Searching: (" + number + ") " + path;
  if (line.size() <= 79) return "\r" + Padded(line);
  return "\r" + ("Searching: (" + number + ") ...") + path.substr(path.size() - (62 - number.size()));
}

// What the walk must print and list, worked out from the platform's own enumeration order.
struct ExpectedScan {
  std::string lines;
  std::vector<std::string> listing;

  // dir is empty or ends in a slash. A folder is walked before its own line is added, so that line
  // carries the count with its files included; a file is likewise counted before its line. The
  // entries . and .. get lines but are not entered.
  void Walk(const std::string& root, const std::string& dir) {
    for (const std::string& name : EnumerationOrder(root + "/" + dir, true)) {
      struct stat st;
      // lstat, so that a link shows as a link: it gets a line but is neither entered nor listed.
      lstat((root + "/" + dir + name).c_str(), &st);
      if (name != "." && name != ".." && S_ISDIR(st.st_mode)) Walk(root, dir + name + "/");
      if (S_ISREG(st.st_mode)) listing.push_back(dir + name);
      lines += ProgressLine(dir + name, listing.size());
    }
  }
};

std::string ContentsLine(const std::string& text) { return "\r" + Padded(text) + "\r\n\r\n"; }

// The console output of a scan: from the base folder line to the contents line.
std::string ScanOutput(const RunResult& run) {
  const size_t end = run.out.find("Searching... ");
  return run.out.substr(kBanner.size(), end == std::string::npos ? std::string::npos : end - kBanner.size());
}

TEST(Scan, ProgressLinesAndContentsLineByteForByte) {
  TempTree tree;
  tree.Write("a.txt", "12345");
  tree.Write("sub/b.txt", "abc");
  tree.Write("z.txt", "");
  tree.Write("sub/deeper/" + std::string(70, 'n') + ".txt", "0123456789");
  // The folder's own line comes after its ten files: the long form with a count of 10 or more.
  const std::string longFolder(75, 'L');
  // 20 to 29 bytes, 245 together; with 5, 3, 0, 10 and 1 from the others this makes the 264 bytes
  // of the contents line.
  for (int k = 0; k < 10; ++k) tree.Write(longFolder + "/f" + std::to_string(k), std::string(size_t(20 + k), 'm'));
  tree.Write("x", "x");
  ExpectedScan expected;
  expected.Walk(tree.Root(), "");
  const RunResult run = RunTwinspot({tree.Root()});
  EXPECT_EQ(ScanOutput(run), "Base folder: " + tree.Root() + "/\r\n" + expected.lines +
                                 ContentsLine("Contents 15 files. (264 B) (0 KB)"));
  // A path tail of sixty L can come from the folder's own line alone, as its files' lines end in a
  // slash and a name.
  EXPECT_TRUE(std::regex_search(expected.lines, std::regex("\rSearching: \\(1[0-9]\\) \\.\\.\\.L{60}\r")))
      << expected.lines;
  EXPECT_EQ(run.status, 0);
}

// Kilobytes are whole units of 1024, rounded down: 1,234,567 / 1024 is about 1205.6 and shows as
// 1,205.
TEST(Scan, ContentsTotals) {
  struct Row {
    const char* name;
    std::vector<size_t> sizes;
    std::string contents;
  } rows[] = {
      {"the example", {1000000, 200000, 34567}, "Contents 3 files. (1,234,567 B) (1,205 KB)"},
      {"1023 bytes are 0 KB", {1023}, "Contents 1 files. (1,023 B) (0 KB)"},
      {"1024 bytes are 1 KB", {1000, 24}, "Contents 2 files. (1,024 B) (1 KB)"},
      {"empty files count", {0, 0}, "Contents 2 files. (0 B) (0 KB)"},
  };
  for (const Row& row : rows) {
    TempTree tree;
    for (size_t k = 0; k < row.sizes.size(); ++k) tree.Write("f" + std::to_string(k), Blob(row.sizes[k], uint32_t(k)));
    const std::string out = ScanOutput(RunTwinspot({tree.Root()}));
    EXPECT_TRUE(out.ends_with(ContentsLine(row.contents))) << row.name << ": " << out;
  }
}

// Comparing the two outputs would also pass if both were wrong in the same way, so the form with
// one slash is pinned first.
TEST(Scan, BaseFolderWithAndWithoutFinalDelimiter) {
  TempTree tree;
  tree.Write("a", "1");
  tree.Write("d/b", "22");
  const std::string plain = ScanOutput(RunTwinspot({tree.Root()}));
  const std::string slashed = ScanOutput(RunTwinspot({tree.Root() + "/"}));
  EXPECT_TRUE(plain.starts_with("Base folder: " + tree.Root() + "/\r\n\r"));
  EXPECT_EQ(plain, slashed);
}

// An empty folder still prints lines for its own entries, whereas a missing base or a plain file
// prints none and ends with status 0.
TEST(Scan, EmptyAndMissingBaseFolders) {
  TempTree tree;
  tree.Mkdir("empty");
  ExpectedScan empty;
  empty.Walk(tree.Path("empty"), "");
  EXPECT_EQ(ScanOutput(RunTwinspot({tree.Path("empty")})),
            "Base folder: " + tree.Path("empty") + "/\r\n" + empty.lines + ContentsLine("Contents 0 files. (0 B) (0 KB)"));
  // The 16 characters up to the dot and 63 blanks fill the 79 columns.
  EXPECT_NE(empty.lines.find("\rSearching: (0) ." + std::string(63, ' ')), std::string::npos);
  tree.Write("file", "x");
  for (const std::string& base : {tree.Path("missing"), tree.Path("file")}) {
    const RunResult run = RunTwinspot({base});
    EXPECT_EQ(ScanOutput(run), "Base folder: " + base + "/\r\n" + ContentsLine("Contents 0 files. (0 B) (0 KB)"));
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Scan, WalkOrderIsTheEnumerationOrder) {
  TempTree tree;
  tree.Write("a.txt", "1");
  tree.Write("sub/b.txt", "22");
  tree.Write("z.txt", "333");
  ExpectedScan expected;
  expected.Walk(tree.Root(), "");
  TempTree elsewhere;
  // The report is written to another tree, so it cannot turn up in the scan it describes.
  RunTwinspot({tree.Root(), elsewhere.Path("report")});
  std::string listing;
  for (const std::string& path : expected.listing) listing += path + "\r\n";
  // The empty lines on both sides bound the block, so an extra or missing path fails as well as a
  // wrong order.
  EXPECT_NE(elsewhere.Read("report.Twinspot").find("\r\n\r\n" + listing + "\r\n"), std::string::npos);
}

// The test needs root, but the program runs as nobody: mode 0 would not keep root out of the
// locked folder.
TEST(Scan, LinksFifosAndUnreadableFoldersAreNeitherListedNorEntered) {
  SKIP_WITHOUT(Root);
  TempTree tree;
  tree.Write("a.txt", "aaaa");
  tree.Write("sub/b.txt", "bb");
  tree.Write("locked/secret.txt", "ss");
  symlink(tree.Path("a.txt").c_str(), tree.Path("link-to-file").c_str());
  symlink("..", tree.Path("sub/up").c_str());
  mkfifo(tree.Path("fifo").c_str(), 0666);
  chmod(tree.Path("locked").c_str(), 0);
  const RunResult run = RunTwinspot({tree.Root()}, {.unprivileged = true});
  const std::string out = ScanOutput(run);
  EXPECT_TRUE(out.ends_with(ContentsLine("Contents 2 files. (6 B) (0 KB)"))) << out;
  for (const char* entry : {") link-to-file ", ") fifo ", ") sub/up ", ") locked "})
    EXPECT_NE(out.find(entry), std::string::npos) << entry;  // each still has its line
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(run.status, 0);
}

TEST(Scan, BindMountOfTheBaseInsideItselfListsEveryFileOnce) {
  SKIP_WITHOUT(Root);
  TempTree tree, elsewhere;
  tree.Write("a.txt", "aaaa");
  tree.Write("sub/b.txt", "bb");
  tree.Mkdir("inner");
  // Status 77 marks a refused mount, which the test turns into a skip; otherwise exec hands on the
  // program's own status.
  const std::string script = "mount --bind '" + tree.Root() + "' '" + tree.Path("inner") + "' || exit 77; exec " +
                             TWINSPOT_BINARY + " '" + tree.Root() + "'";
  // A private mount namespace, so the mount vanishes with the run.
  const std::string command = "unshare -m sh -c \"" + script + "\" > '" + elsewhere.Path("out") + "' 2>/dev/null";
  const int status = system(command.c_str());
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = elsewhere.Read("out");
  // Files listed again through inner would make 4 files and 12 bytes.
  EXPECT_NE(out.find(ContentsLine("Contents 2 files. (6 B) (0 KB)")), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Twinspot finished.\r\n"));
}

// A file mounted over another comes from another device than its folder's other files:
// the comparison must check it against its own device, or it would be taken for a file
// replaced since the listing and nobody's twin.
TEST(Scan, AFileMountedFromAnotherDeviceIsComparedAsItself) {
  SKIP_WITHOUT(Root);
  TempTree tree, elsewhere;
  tree.Write("a.txt", "same");
  // Empty beneath the mount: the third copy, and with it 3 x 4 = 12 bytes, can come from the
  // mounted file alone.
  tree.Write("b.txt", "");
  tree.Write("c.txt", "same");
  elsewhere.Mkdir("m");
  const std::string script = "mount -t tmpfs none '" + elsewhere.Path("m") + "' || exit 77; echo -n same > '" +
                             elsewhere.Path("m/b") + "'; mount --bind '" + elsewhere.Path("m/b") + "' '" +
                             tree.Path("b.txt") + "' || exit 77; exec " + TWINSPOT_BINARY + " '" + tree.Root() + "'";
  const std::string command = "unshare -m sh -c \"" + script + "\" > '" + elsewhere.Path("out") + "' 2>/dev/null";
  const int status = system(command.c_str());
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = elsewhere.Read("out");
  EXPECT_NE(out.find("Found 3 same files. (12 B) (0 KB)"), std::string::npos) << out;
}

TEST(Scan, SparseFileOfFiveGibibytesIsCountedWhole) {
  TempTree tree;
  // 5 GiB does not fit in 32 bits: a size cut to that width would read as 1 GiB.
  if (truncate(tree.Write("sparse", "").c_str(), 5ll << 30) != 0) GTEST_SKIP() << "no sparse files here";
  EXPECT_TRUE(ScanOutput(RunTwinspot({tree.Root()})).ends_with(ContentsLine("Contents 1 files. (5,368,709,120 B) (5,242,880 KB)")));
}

}  // namespace
}  // namespace twinspot::testing
