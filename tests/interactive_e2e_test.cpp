// Ask mode, the confirmation and Ctrl+C through a real pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "example_tree.h"
#include "pty_session.h"
#include "reference_search.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"
#include "terminal_model.h"

namespace twinspot::testing {
namespace {

const std::string kQuestion = "Delete first or second file (press '1' or '2') or other to continue.";
const std::string kPrompt = "Delete files ('Y', 'N') ?";
const std::string kClear = "\r" + std::string(79, ' ') + "\r";

// Three pairs of different sizes, so that each asks once, in list order.
struct ThreePairs {
  TempTree tree;
  std::vector<std::pair<std::string, std::string>> pairs;
  ThreePairs() {
    for (const std::string name : {"p", "q", "r"}) {
      tree.Write("one/" + name, "contents of " + name + std::string(name[0] - 'a', '.'));
      tree.Write("two/" + name, "contents of " + name + std::string(name[0] - 'a', '.'));
    }
    const std::vector<std::string> listing = WalkListing(tree.Root());
    for (size_t i = 0; i < listing.size(); ++i)
      for (size_t j = i + 1; j < listing.size(); ++j)
        if (listing[i].back() == listing[j].back()) pairs.emplace_back(listing[i], listing[j]);
  }
};

// Two pairs of large identical files (sparse), of two sizes: each pair asks once, and
// its comparison takes a while.
struct TwoLongPairs {
  TempTree tree;
  std::vector<std::pair<std::string, std::string>> pairs;  // in the order they ask
  TwoLongPairs() {
    const off_t size = off_t(1) << 29;
    for (const std::string name : {"a1", "a2", "b1", "b2"})
      EXPECT_EQ(truncate(tree.Write(name, "").c_str(), size + (name[0] == 'b')), 0) << name;
    const std::vector<std::string> listing = WalkListing(tree.Root());
    for (size_t i = 0; i < listing.size(); ++i)
      for (size_t j = i + 1; j < listing.size(); ++j)
        if (listing[i][0] == listing[j][0]) pairs.emplace_back(listing[i], listing[j]);
  }
  // Whether each file is there, in the order of the pairs, the second of each pair after the first.
  std::string Present() const {
    std::string present;
    for (const auto& [first, second] : pairs) present += {tree.Exists(first) ? '+' : '-', tree.Exists(second) ? '+' : '-'};
    return present;
  }
};

TEST(Interactive, TheConfirmationTakesOnlyAKeyPressedAfterItIsShown) {
  SKIP_WITHOUT(Terminal);
  struct Row {
    const char* name;
    std::string keyAfterPrompt;
    std::string present;  // afterwards, as TwoLongPairs::Present gives it
  } rows[] = {
      {"N after the prompt deletes nothing", "N", "++++"},
      {"Y after the prompt deletes the chosen files", "Y", "+-+-"},
  };
  for (const Row& row : rows) {
    TwoLongPairs two;
    ASSERT_EQ(two.pairs.size(), 2u) << row.name;
    PtySession session({two.tree.Root(), "-A"}, two.tree.Root());
    ASSERT_TRUE(session.WaitFor(kQuestion)) << row.name;
    // Typed at once at the first question: the first 2 answers it, the second waits for
    // the next one, and the Y came before the confirmation could be shown, as that waits
    // for the second 2. The pair questions take their keys from these, the confirmation
    // does not.
    session.Type("22Y");
    for (const auto& pair : two.pairs) ASSERT_TRUE(session.WaitFor("Selected " + pair.second + "\r\n")) << row.name;
    ASSERT_TRUE(session.WaitFor(kPrompt)) << row.name;
    EXPECT_TRUE(session.Running()) << row.name;
    EXPECT_EQ(two.Present(), "++++") << row.name;
    session.Type(row.keyAfterPrompt);
    EXPECT_EQ(session.Wait(), 0) << row.name;
    EXPECT_EQ(two.Present(), row.present) << row.name << "\n" << session.Screen();
  }
}

TEST(Interactive, FromAPipeOrAFileEveryByteAnswersAQuestion) {
  // As with "printf '2\n2\nY\n' | twinspot dir -A", and with the bytes in a file: they are all
  // there long before the confirmation, and confirm it.
  const std::string keys = "2\n2\nY\n";
  struct Row {
    const char* name;
    bool fromFile;
  } rows[] = {{"a pipe", false}, {"a file", true}};
  for (const Row& row : rows) {
    TwoLongPairs two;
    const TempTree elsewhere;
    elsewhere.Write("keys", keys);
    const RunResult run =
        row.fromFile ? RunTwinspot({two.tree.Root(), "-A"},
                                   {.launcher = {"sh", "-c", "exec \"$0\" \"$@\" <\"$KEYS\"", TWINSPOT_BINARY},
                                    .environment = {"KEYS=" + elsewhere.Path("keys")}})
                     : RunTwinspot({two.tree.Root(), "-A"}, {.input = keys});
    EXPECT_EQ(run.status, 0) << row.name;
    EXPECT_EQ(two.Present(), "+-+-") << row.name << "\n" << run.out;
  }
}

TEST(Interactive, AskModeKeysOneTwoAndOther) {
  SKIP_WITHOUT(Terminal);
  ThreePairs three;
  PtySession session({three.tree.Root(), "-A"}, three.tree.Root());
  const char keys[] = {'1', '2', 'x'};
  for (char key : keys) {
    ASSERT_TRUE(session.WaitFor(kQuestion));
    session.Type(std::string(1, key));
  }
  ASSERT_TRUE(session.WaitFor(kPrompt));
  session.Type("n");
  EXPECT_EQ(session.Wait(), 0);
  const std::string& screen = session.Screen();
  EXPECT_NE(screen.find(kQuestion + kClear + "Selected " + three.pairs[0].first + "\r\n"), std::string::npos);
  EXPECT_NE(screen.find(kQuestion + kClear + "Selected " + three.pairs[1].second + "\r\n"), std::string::npos);
  EXPECT_EQ(screen.find("Selected " + three.pairs[2].first), std::string::npos);
  EXPECT_EQ(screen.find("Selected " + three.pairs[2].second), std::string::npos);
  EXPECT_NE(screen.find("Selected 2 files to delete."), std::string::npos);
  EXPECT_TRUE(screen.ends_with(kPrompt + kClear + "Twinspot finished.\r\n" + std::string(kPopTitles))) << screen;
}

TEST(Interactive, EscapeSequencesAnswerNothing) {
  SKIP_WITHOUT(Terminal);
  ThreePairs three;
  PtySession session({three.tree.Root(), "-A"}, three.tree.Root());
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("\x1b[A");    // cursor up
  session.Type("\x1bOP");    // F1
  session.Type("\x1b[15~");  // F5
  session.Type("2");
  ASSERT_TRUE(session.WaitFor("Selected " + three.pairs[0].second + "\r\n"));
  session.Type("00");
  ASSERT_TRUE(session.WaitFor(kPrompt));
  session.Type("N");
  EXPECT_EQ(session.Wait(), 0);
}

TEST(Interactive, KeyTypedAheadAnswersTheFirstQuestion) {
  SKIP_WITHOUT(Terminal);
  ThreePairs three;
  PtySession session({three.tree.Root(), "-A"}, three.tree.Root());
  ASSERT_TRUE(session.WaitFor("Base folder: "));
  session.Type("1");
  ASSERT_TRUE(session.WaitFor("Selected " + three.pairs[0].first + "\r\n"));
  EXPECT_EQ(session.Screen().find("1Searching"), std::string::npos);  // no echo
  session.Type("00");
  ASSERT_TRUE(session.WaitFor(kPrompt));
  session.Type("N");
  EXPECT_EQ(session.Wait(), 0);
}

TEST(Interactive, CtrlCAtThePromptRestoresTheTerminal) {
  SKIP_WITHOUT(Terminal);
  ThreePairs three;
  PtySession session({three.tree.Root(), "-A"}, three.tree.Root());
  ASSERT_TRUE(session.WaitFor(kQuestion));
  const struct termios asking = session.Mode();
  EXPECT_EQ(asking.c_lflag & (ICANON | ECHO), 0u);
  session.Type("\x03");
  EXPECT_EQ(session.Wait(), 128 + SIGINT);
  const struct termios after = session.Mode();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
  EXPECT_NE(after.c_iflag & ICRNL, 0u);
}

TEST(Interactive, QuestionsShowWhenOutputGoesThroughAPipe) {
  SKIP_WITHOUT(Terminal);
  // As with "twinspot dir -A | tee log": the keys come from the terminal, the text
  // reaches it through a pipe.
  ThreePairs three;
  PtySession session({three.tree.Root(), "-A"}, three.tree.Root(),
                     {"sh", "-c", "\"$0\" \"$@\" | cat", TWINSPOT_BINARY});
  for (const char* key : {"1", "x", "x"}) {
    ASSERT_TRUE(session.WaitFor(kQuestion, 3000)) << session.Screen();
    session.Type(key);
  }
  ASSERT_TRUE(session.WaitFor(kPrompt, 3000)) << session.Screen();
  session.Type("n");
  EXPECT_EQ(session.Wait(), 0);
}

TEST(Interactive, ControlBytesInNamesShowAsQuestionMarks) {
  SKIP_WITHOUT(Terminal);
  struct Row {
    const char* name;
    std::string file, shown;
  } rows[] = {
      {"a CR and blanks faking a pair line", "\r   1: copy.doc - orig.doc" + std::string(40, ' '),
       "?   1: copy.doc - orig.doc" + std::string(40, ' ')},
      {"an escape sequence", "esc\x1b[2J", "esc?[2J"},
      {"a line feed and a tab", "lf\nand\ttab", "lf?and?tab"},
      {"DEL", "del\x7f", "del?"},
      {"a raw C1 byte: CSI", "csi\x9b" "2J", "csi?2J"},
      {"a raw C1 byte: OSC", "osc\x9d" "0;title", "osc?0;title"},
      {"an encoded C1 character: CSI", "u9b\xc2\x9b" "2J", "u9b?2J"},
      {"characters that are no controls", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
  };
  // Names long enough that every "Comparing " line is wider than the terminal, so that
  // no later piece covers it and each reaches the screen.
  for (Row& row : rows) {
    row.file += std::string(70, '_');
    row.shown += std::string(70, '_');
  }
  TempTree tree, elsewhere;
  size_t pairs = 0;
  for (const Row& row : rows) {
    // Two such names of a size of their own: each pair asks once, and whichever is
    // chosen is shown in the "Selected" line and the deletion line too.
    const std::string contents(10 + pairs++, 'x');
    tree.Write(row.file, contents);
    tree.Write(row.file + "2", contents);
  }
  const RunResult redirected = RunTwinspot({tree.Root(), elsewhere.Path("rep"), "-A"}, {.input = "xxxx"});
  const std::string report = elsewhere.Read("rep.Twinspot");
  PtySession session({tree.Root(), "-A"}, tree.Root());
  session.Type(std::string(pairs, '1'));
  ASSERT_TRUE(session.WaitFor(kPrompt));
  session.Type("Y");
  EXPECT_EQ(session.Wait(), 0);
  for (const Row& row : rows) {
    const std::string& screen = session.Screen();
    for (const std::string& piece : {" and " + row.shown, " - " + row.shown, "Selected " + row.shown})
      EXPECT_NE(screen.find(piece), std::string::npos) << row.name << ": " << piece;
    EXPECT_TRUE(screen.find(": " + row.shown + "\r\n") != std::string::npos ||
                screen.find(": " + row.shown + "2\r\n") != std::string::npos)
        << row.name << ": the deletion line";
    if (row.shown != row.file) {
      EXPECT_EQ(screen.find(row.file), std::string::npos) << row.name;
    }
    EXPECT_NE(redirected.out.find(row.file), std::string::npos) << row.name;
    EXPECT_NE(report.find(row.file), std::string::npos) << row.name;
  }
  EXPECT_EQ(WithoutTitles(session.Screen()).find("\x1b["), std::string::npos);
}

TEST(Interactive, SignalsThatEndTheRunRestoreTheTerminal) {
  SKIP_WITHOUT(Terminal);
  struct Row {
    const char* name;
    int sig;
  } rows[] = {
      {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},
      {"SIGILL", SIGILL},   {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}, {"SIGXFSZ", SIGXFSZ},
      {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},   {"SIGSYS", SIGSYS},   {"a real-time signal", SIGRTMIN + 1},
  };
  ThreePairs three;
  for (const Row& row : rows) {
    PtySession session({three.tree.Root(), "-A"}, three.tree.Root());
    ASSERT_TRUE(session.WaitFor(kQuestion)) << row.name;
    session.Signal(row.sig);
    EXPECT_EQ(session.Wait(), 128 + row.sig) << row.name;
    const struct termios after = session.Mode();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << row.name;
    EXPECT_NE(after.c_iflag & ICRNL, 0u) << row.name;
  }
}

TEST(Interactive, AStopAndResumeAtAQuestionDrawsItAgain) {
  SKIP_WITHOUT(Terminal);
  // The program leads a session of its own here, an orphaned process group: SIGTSTP runs
  // its handler, which gives the terminal back, but the stop is refused; SIGSTOP stops it.
  struct Row {
    const char* name;
    int stop;                 // then SIGCONT
    bool atTheConfirmation;   // else at the first pair question
  } rows[] = {
      {"SIGTSTP at the confirmation", SIGTSTP, true},
      {"SIGSTOP at the confirmation", SIGSTOP, true},
      {"SIGTSTP at a pair question", SIGTSTP, false},
  };
  for (const Row& row : rows) {
    ThreePairs three;
    PtySession session({three.tree.Root(), "-A"}, three.tree.Root());
    ASSERT_TRUE(session.WaitFor(kQuestion)) << row.name;
    if (row.atTheConfirmation) {
      session.Type("1xx");
      ASSERT_TRUE(session.WaitFor("Selected 1 files to delete.")) << row.name;
      ASSERT_TRUE(session.WaitFor(kPrompt)) << row.name;
    }
    const std::string& question = row.atTheConfirmation ? kPrompt : kQuestion;
    ASSERT_TRUE(session.WaitUntilReadingKeys()) << row.name;
    session.Signal(row.stop);
    session.Signal(SIGCONT);
    // Drawn again over its own line, and waiting as before, in the keys' mode.
    ASSERT_TRUE(session.WaitFor("\r" + question)) << row.name << "\n" << session.Screen();
    EXPECT_EQ(session.Mode().c_lflag & (ICANON | ECHO), 0u) << row.name;
    EXPECT_TRUE(session.Running()) << row.name;
    session.Type(row.atTheConfirmation ? "Y" : "1");
    if (!row.atTheConfirmation) {
      ASSERT_TRUE(session.WaitFor(kClear + "Selected " + three.pairs[0].first + "\r\n")) << row.name;
      session.Type("xx");
      ASSERT_TRUE(session.WaitFor(kPrompt)) << row.name;
      session.Type("Y");
    }
    EXPECT_EQ(session.Wait(), 0) << row.name;
    EXPECT_FALSE(three.tree.Exists(three.pairs[0].first)) << row.name << "\n" << session.Screen();
    EXPECT_TRUE(three.tree.Exists(three.pairs[0].second)) << row.name;
  }
}

TEST(Interactive, TheWholeRoadOfOneRun) {
  SKIP_WITHOUT(Terminal);
  const ExampleTree example;
  const TempTree &tree = example.tree, &elsewhere = example.elsewhere;
  const std::string& second = example.second;
  PtySession session({tree.Root(), "rep", "-A"}, elsewhere.Root());
  ASSERT_TRUE(session.WaitFor("Generate report to rep.Twinspot\r\n"));
  ASSERT_TRUE(session.WaitFor("Base folder: " + tree.Root() + "/\r\n"));
  ASSERT_TRUE(session.WaitFor("Contents 4 files. (3,010 B) (2 KB)"));
  ASSERT_TRUE(session.WaitFor(kQuestion));
  session.Type("2");
  ASSERT_TRUE(session.WaitFor("Selected " + second + "\r\n"));
  ASSERT_TRUE(session.WaitFor("Found 1 same files. (5 B) (0 KB)\r\n\r\nSelected 1 files to delete. (5 B) (0 KB)\r\n\r\n" + kPrompt));
  session.Type("Y");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_TRUE(session.Screen().ends_with(kPrompt + kClear + "   1: " + second + "\r\n\r\nTwinspot finished.\r\n" +
                                        std::string(kPopTitles)));
  // Titles went to the terminal, one per phase.
  for (const char* title : {"\x1b]0;Twinspot\a", "\x1b]0;Twinspot - Generating files list...\a", "\x1b]0;Twinspot - Comparing...\a"})
    EXPECT_NE(session.Screen().find(title), std::string::npos) << title;
  EXPECT_FALSE(tree.Exists(second));
  EXPECT_TRUE(elsewhere.Read("rep.Twinspot").ends_with("Selected 1 files to delete. (5 B) (0 KB)\r\n\r\n" + second + "\r\n"));
}

}  // namespace
}  // namespace twinspot::testing
