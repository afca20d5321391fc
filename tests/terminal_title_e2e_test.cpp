// The terminal's title, through a real pseudo-terminal: saved before the run's first
// title, put back after its last byte, whichever way the run ends.
#include <gtest/gtest.h>
#include <signal.h>

#include "pty_session.h"
#include "skip_without.h"
#include "temp_tree.h"
#include "terminal_model.h"

namespace twinspot::testing {
namespace {

const std::string kPush(kPushTitles), kPop(kPopTitles);
const std::string kQuestion = "Delete first or second file (press '1' or '2') or other to continue.";

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The titles were saved once, before the first was set, and put back once, last.
void ExpectTitlesPutBack(const std::string& screen, const std::string& name) {
  EXPECT_EQ(Count(screen, kPush), 1u) << name << "\n" << screen;
  EXPECT_EQ(Count(screen, kPop), 1u) << name;
  EXPECT_LT(screen.find(kPush), screen.find("\x1b]0;")) << name;
  EXPECT_TRUE(screen.ends_with(kPop)) << name << "\n" << screen;
}

// A run without a switch that waits for no key, but for the terminal: its pair lines are
// many times what a terminal holds unread, so until they are read it is still writing
// them, held up.
struct WideTree {
  TempTree tree;
  WideTree() {
    for (int k = 0; k < 60; ++k) tree.Write(std::to_string(k) + std::string(150, 'n'), "the same contents");
  }
};

TEST(TerminalTitle, PutBackAtEveryEnd) {
  SKIP_WITHOUT(Terminal);
  TempTree tree, elsewhere;
  tree.Write("one/p", "contents of p");
  tree.Write("two/p", "contents of p");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool asks = false;
  } rows[] = {
      {"the normal end, no switch", {tree.Root()}, 0},
      {"the normal end of ask mode", {tree.Root(), "-A"}, 0, true},
      {"the usage text", {}, 0},
      {"a parameter error", {tree.Root(), "-Q"}, 0},
      {"a failure", {tree.Root(), "-L" + elsewhere.Path("missing")}, 1},
  };
  for (const Row& row : rows) {
    PtySession session(row.args, elsewhere.Root());
    if (row.asks) {
      ASSERT_TRUE(session.WaitFor(kQuestion)) << row.name;
      session.Type("x");
    }
    EXPECT_EQ(session.Wait(), row.status) << row.name;
    ExpectTitlesPutBack(session.Screen(), row.name);
  }
}

TEST(TerminalTitle, PutBackWhenASignalEndsTheRun) {
  SKIP_WITHOUT(Terminal);
  const WideTree wide;
  TempTree asking;
  asking.Write("one/p", "contents of p");
  asking.Write("two/p", "contents of p");
  struct Row {
    const char* name;
    const TempTree& tree;
    std::vector<std::string> switches;
    std::string waitFor;
    int sig;
  } rows[] = {
      {"SIGTERM at a question", asking, {"-A"}, kQuestion, SIGTERM},
      {"SIGINT at a question", asking, {"-A"}, kQuestion, SIGINT},
      {"SIGHUP at a question", asking, {"-A"}, kQuestion, SIGHUP},
      {"SIGTERM without a switch", wide.tree, {}, "Searching... ", SIGTERM},
      {"SIGINT without a switch", wide.tree, {}, "Searching... ", SIGINT},
      {"SIGHUP without a switch", wide.tree, {}, "Searching... ", SIGHUP},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {row.tree.Root()};
    args.insert(args.end(), row.switches.begin(), row.switches.end());
    PtySession session(args, row.tree.Root());
    ASSERT_TRUE(session.WaitFor(row.waitFor)) << row.name;
    session.Signal(row.sig);
    EXPECT_EQ(session.Wait(), 128 + row.sig) << row.name;
    ExpectTitlesPutBack(session.Screen(), row.name);
  }
}

TEST(TerminalTitle, ASignalIgnoredFromTheStartStaysIgnored) {
  SKIP_WITHOUT(Terminal);
  // As under nohup: SIGHUP ignored before the program starts ends nothing.
  const WideTree wide;
  TempTree asking;
  asking.Write("one/p", "contents of p");
  asking.Write("two/p", "contents of p");
  const std::vector<std::string> ignoringHangUp = {"sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", TWINSPOT_BINARY};
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string waitFor, keys;
  } rows[] = {
      {"at a question", {asking.Root(), "-A"}, kQuestion, "x"},
      {"without a switch", {wide.tree.Root()}, "Searching... ", ""},
  };
  for (const Row& row : rows) {
    PtySession session(row.args, asking.Root(), ignoringHangUp);
    ASSERT_TRUE(session.WaitFor(row.waitFor)) << row.name;
    session.Signal(SIGHUP);
    session.Type(row.keys);
    EXPECT_EQ(session.Wait(), 0) << row.name;
    EXPECT_TRUE(session.Screen().ends_with("Twinspot finished.\r\n" + kPop)) << row.name;
  }
}

}  // namespace
}  // namespace twinspot::testing
