// The report file: its layout, its name, and its failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <future>
#include <thread>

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

// How the program's standard descriptors are open, seen from outside while it waits for
// its dirs list on a FIFO: past its start, before it has opened anything else.
struct StandardDescriptors {
  std::string target[3];              // what each names, as /proc shows it
  int accessMode[3] = {-1, -1, -1};  // O_RDONLY, O_WRONLY or O_RDWR
};

RunResult RunHeldAtItsDirsList(std::vector<std::string> args, RunOptions options, const std::string& fifo,
                               StandardDescriptors& seen) {
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  args.push_back("-L" + fifo);
  std::promise<pid_t> forked;
  bool told = false;
  options.started = [&](pid_t pid) {
    told = true;
    forked.set_value(pid);
  };
  RunResult result;
  int reader = -1;
  std::thread run([&] {
    result = RunTwinspot(args, options);
    if (!told) forked.set_value(-1);
    // A program that ended without opening the list must not leave the writer below waiting.
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  });
  const pid_t pid = forked.get_future().get();
  if (pid > 0) {
    const int list = open(fifo.c_str(), O_WRONLY);  // returns once the program has the list open
    const std::string process = "/proc/" + std::to_string(pid);
    for (int fd = 0; fd < 3; ++fd) {
      char target[PATH_MAX];
      const ssize_t length = readlink((process + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
      if (length > 0) seen.target[fd].assign(target, size_t(length));
      std::ifstream info(process + "/fdinfo/" + std::to_string(fd));
      std::string key;
      int flags = 0;
      while (info >> key)
        if (key == "flags:" && info >> std::oct >> flags) seen.accessMode[fd] = flags & O_ACCMODE;
    }
    close(list);  // an empty list: it chooses nothing
  }
  run.join();
  close(reader);
  unlink(fifo.c_str());
  return result;
}

// A standard descriptor closed at start must not become the report's: it would get the
// console text, or be read for keys. It is opened on /dev/null for its use, and the run
// goes as it goes with that descriptor on /dev/null: keys end at once, output is dropped.
TEST(Report, ClosedStandardDescriptorsNeverBecomeIt) {
  struct Row {
    const char* name;
    std::vector<int> closed;
    bool keysReachIt;  // 2 chooses the second file, Y deletes it
  } rows[] = {
      {"standard input", {0}, false},
      {"standard output", {1}, true},
      {"standard error", {2}, true},
      {"standard output and standard error", {1, 2}, true},
      {"all three", {0, 1, 2}, false},
  };
  for (const Row& row : rows) {
    ExampleReport example;
    StandardDescriptors seen;
    const RunResult run = RunHeldAtItsDirsList({example.tree.Root(), example.elsewhere.Path("rep"), "-A"},
                                               {.input = "2Y", .closed = row.closed},
                                               example.elsewhere.Path("dirs"), seen);
    const std::string chosen = row.keysReachIt
                                   ? "Selected 1 files to delete. (5 B) (0 KB)\r\n\r\n" + example.second + "\r\n"
                                   : "Selected 0 files to delete. (0 B) (0 KB)\r\n\r\n";
    EXPECT_EQ(example.elsewhere.Read("rep.Twinspot"), example.Found() + chosen) << row.name;
    EXPECT_EQ(run.status, 0) << row.name << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "") << row.name;
    EXPECT_NE(example.tree.Exists(example.second), row.keysReachIt) << row.name;
    for (const int fd : row.closed) {
      EXPECT_EQ(seen.target[fd], "/dev/null") << row.name << ", descriptor " << fd;
      if (fd == 0) EXPECT_EQ(seen.accessMode[fd], O_RDONLY) << row.name;
      else EXPECT_TRUE(seen.accessMode[fd] == O_WRONLY || seen.accessMode[fd] == O_RDWR)
          << row.name << ", descriptor " << fd << ": access mode " << seen.accessMode[fd];
    }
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
