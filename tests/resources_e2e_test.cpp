// Runs short of memory or of threads: the run ends with its own output or with the
// failure text of exhausted memory, never by a signal, whatever the thread count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"

namespace twinspot::testing {
namespace {

// A sanitizer reserves far more address space than any limit below: such a build cannot
// run under one at all.
constexpr bool kSanitized = TWINSPOT_SANITIZED;

// Files in folders of folders, for the folders opened ahead; pairs of several sizes, and
// two of a few MiB, for the threads that compare them.
void WriteSmallTree(const TempTree& tree) {
  for (int k = 0; k < 60; ++k)
    tree.Write("d" + std::to_string(k % 6) + "/e" + std::to_string(k % 3) + "/f" + std::to_string(k),
               Blob(200 + k % 7, k % 4));
  const std::string large = Blob(3u << 20, 5);
  tree.Write("big/a", large);
  tree.Write("d1/big-b", large);
}

std::vector<std::string> Launcher(const std::string& shell) { return {"bash", "-c", shell, "bash", TWINSPOT_BINARY}; }

// The end of an output, enough to see how it ended.
std::string Tail(const std::string& out) { return out.substr(out.size() - std::min<size_t>(out.size(), 400)); }

bool EndsWithOutOfMemory(const std::string& out) {
  static const std::regex text("Exception EOutOfMemory in module twinspot at [0-9A-F]{8}\\.\\nOut of memory\\.\\r\\n");
  const std::string_view head = "Exception EOutOfMemory";
  const size_t at = out.rfind(head);
  return at != std::string::npos && std::regex_match(out.substr(at), text);
}

// What an ended run may show. Below the lowest limits the system's loader cannot map the
// program or its libraries, and it says so before any of the program runs.
std::string Fault(const RunResult& run, const RunResult& unlimited) {
  if (run.status == 0) return run.out == unlimited.out ? "" : "status 0 with another output, ending\n" + Tail(run.out);
  if (run.status == 1) {
    if (!EndsWithOutOfMemory(run.out)) return "status 1 without the failure text at the end:\n" + Tail(run.out);
    return run.err.empty() ? "" : "status 1 with errors: " + run.err;
  }
  const bool notLoaded = run.out.empty() && (run.err.find("error while loading shared libraries") != std::string::npos ||
                                             run.err.find("cannot allocate TLS") != std::string::npos);
  if (run.status == 127 && notLoaded) return "";
  return "status " + std::to_string(run.status) + ", errors: " + run.err + "\noutput ending\n" + Tail(run.out);
}

TEST(Resources, UnderEveryMemoryLimitARunEndsWithItsOutputOrOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build reserves more address space than the limits leave";
  TempTree tree;
  WriteSmallTree(tree);
  // Finely where the run starts to fit and where the threads' stacks start to fit.
  std::vector<size_t> limitsKiB;
  for (size_t kib = 2048; kib < 4096; kib += 32) limitsKiB.push_back(kib);
  for (size_t kib = 4096; kib < 16384; kib += 256) limitsKiB.push_back(kib);
  for (size_t kib = 16384; kib < 102400; kib += 1024) limitsKiB.push_back(kib);
  for (size_t kib = 102400; kib <= 204800; kib += 4096) limitsKiB.push_back(kib);
  int ended = 0, finished = 0;
  for (const char* threads : {"TWINSPOT_THREADS=1", "TWINSPOT_THREADS=8", "TWINSPOT_THREADS=64"}) {
    const RunResult unlimited = RunTwinspot({tree.Root()}, {.environment = {threads}});
    ASSERT_EQ(unlimited.status, 0) << threads << "\n" << unlimited.out;
    for (const size_t kib : limitsKiB) {
      const RunResult run = RunTwinspot(
          {tree.Root()},
          {.launcher = Launcher("exec prlimit --as=" + std::to_string(kib << 10) + " \"$@\""), .environment = {threads}});
      const std::string row = std::string(threads) + " under " + std::to_string(kib) + " KiB";
      ASSERT_EQ(Fault(run, unlimited), "") << row;
      ended += run.status == 1;
      finished += run.status == 0;
    }
  }
  // The limits span both ends.
  EXPECT_GT(ended, 0);
  EXPECT_GT(finished, 0);
}

// A pids hierarchy of control groups in which this process may make one of its own:
// cgroup v2 with the pids controller, or a v1 pids hierarchy. Empty where there is none.
std::string PidsHierarchy() {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, dir, type, options;
    fields >> device >> dir >> type >> options;
    if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos) return dir;
    if (type == "cgroup2") {
      std::ifstream controllers(dir + "/cgroup.controllers");
      std::string names;
      std::getline(controllers, names);
      if ((" " + names + " ").find(" pids ") == std::string::npos) continue;
      // Child groups get the controller only where the parent hands it down.
      std::ofstream(dir + "/cgroup.subtree_control") << "+pids";
      return dir;
    }
  }
  return "";
}

// A control group of its own for the run, removed afterwards.
class PidsGroup {
 public:
  explicit PidsGroup(const std::string& hierarchy)
      : path_(hierarchy + "/twinspot-test-" + std::to_string(getpid())) {
    made_ = mkdir(path_.c_str(), 0755) == 0;
  }
  ~PidsGroup() {
    if (made_) rmdir(path_.c_str());
  }
  bool Made() const { return made_; }
  bool Limit(int tasks) const {
    std::ofstream file(path_ + "/pids.max");
    file << tasks;
    file.close();
    return !file.fail();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

// Where no thread can be started, or only a few, the run is left on those that did start
// (the main one alone at the least) and prints what an unlimited run prints.
TEST(Resources, UnderALimitOfTasksTheRunIsLeftOnTheThreadsThatStarted) {
  SKIP_WITHOUT(Root);
  const std::string hierarchy = PidsHierarchy();
  if (hierarchy.empty()) GTEST_SKIP() << "no pids controller of control groups here";
  const PidsGroup group(hierarchy);
  if (!group.Made()) GTEST_SKIP() << "no control group can be made in " << hierarchy;
  TempTree tree;
  WriteSmallTree(tree);
  // The shell moves itself into the group, then becomes the program: one task so far.
  const std::vector<std::string> launcher = Launcher("echo $$ > " + group.Path() + "/cgroup.procs && exec \"$@\"");
  for (const char* threads : {"TWINSPOT_THREADS=8", "TWINSPOT_THREADS=64"}) {
    const RunResult unlimited = RunTwinspot({tree.Root()}, {.environment = {threads}});
    ASSERT_EQ(unlimited.status, 0) << unlimited.out;
    for (const int tasks : {1, 2, 3, 5}) {
      ASSERT_TRUE(group.Limit(tasks));
      // A sanitizer's leak check at the end needs a thread of its own.
      const RunResult run =
          RunTwinspot({tree.Root()}, {.launcher = launcher, .environment = {threads, "ASAN_OPTIONS=detect_leaks=0"}});
      const std::string row = std::string(threads) + " with " + std::to_string(tasks) + " tasks";
      EXPECT_EQ(run.status, 0) << row << "\n" << run.err;
      EXPECT_TRUE(run.out == unlimited.out) << row << ": another output, ending\n" << Tail(run.out);
    }
  }
}

}  // namespace
}  // namespace twinspot::testing
