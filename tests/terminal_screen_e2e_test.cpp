// On a terminal the program writes fewer bytes than into a file, never a different
// screen: at every question and at the end the terminal shows what the whole stream
// would leave on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "pty_session.h"
#include "run_binary.h"
#include "skip_without.h"
#include "temp_tree.h"
#include "terminal_model.h"

namespace twinspot::testing {
namespace {

const std::string kAsk = "other to continue.";
const std::string kConfirm = "Delete files ('Y', 'N') ?";

// Same-size groups of copies and near-copies, short names and names wider than any
// terminal here, in a few folders.
void Generate(const TempTree& tree, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int k = 0; k < 60; ++k) {
    std::string name = "f" + std::to_string(k);
    if (rng() % 4 == 0) name += std::string(60 + rng() % 80, char('a' + rng() % 26));
    const std::string folder = std::string(1, char('p' + rng() % 3)) + "/";
    const size_t size = 1 + rng() % 3;
    std::string data(size * 100, char('0' + rng() % 3));
    tree.Write(folder + name, data);
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string UpToOccurrence(const std::string& text, const std::string& what, size_t n) {
  size_t at = 0;
  for (size_t k = 0; k <= n; ++k) at = text.find(what, k == 0 ? 0 : at + 1);
  return text.substr(0, at + what.size());
}

TEST(TerminalScreen, SameScreenAtEveryQuestionAndAtTheEnd) {
  SKIP_WITHOUT(Terminal);
  for (const unsigned short width : {80, 40, 132}) {
    for (const uint32_t seed : {1u, 2u}) {
      const std::string row = "width " + std::to_string(width) + ", seed " + std::to_string(seed);
      TempTree tree;
      Generate(tree, seed);
      const size_t questions = Count(RunTwinspot({tree.Root(), "-A"}).out, kAsk);
      ASSERT_GT(questions, 1u) << row;
      // The first pair chooses a file, so that the confirmation is asked too.
      const std::string keys = "1" + std::string(questions - 1, '0') + "N";
      const std::string stream = RunTwinspot({tree.Root(), "-A"}, {.input = keys}).out;

      PtySession session({tree.Root(), "-A"}, tree.Root(), {}, width);
      for (size_t k = 0; k < questions; ++k) {
        ASSERT_TRUE(session.WaitFor(kAsk)) << row;
        EXPECT_EQ(ScreenAfter(WithoutTitles(session.Screen()), width), ScreenAfter(UpToOccurrence(stream, kAsk, k), width))
            << row << ", question " << k;
        session.Type(keys.substr(k, 1));
      }
      ASSERT_TRUE(session.WaitFor(kConfirm)) << row;
      EXPECT_EQ(ScreenAfter(WithoutTitles(session.Screen()), width), ScreenAfter(UpToOccurrence(stream, kConfirm, 0), width))
          << row << ", confirmation";
      session.Type("N");
      ASSERT_EQ(session.Wait(), 0) << row;
      const std::string terminal = WithoutTitles(session.Screen());
      EXPECT_EQ(ScreenAfter(terminal, width), ScreenAfter(stream, width)) << row;
      EXPECT_TRUE(IsSubsequence(terminal, stream)) << row;
      if (width == 80) {
        EXPECT_LT(terminal.size(), stream.size()) << row;
      }
    }
  }
}

TEST(TerminalScreen, TheComparingLineShowsWhileItsComparisonRuns) {
  SKIP_WITHOUT(Terminal);
  // Two large files alike but for a byte a megabyte before their end: their ends are
  // alike, and reading them takes a while. Eight threads read them in stretches at once,
  // so theirs are larger.
  for (auto [threads, size] : {std::pair<const char*, long long>{"TWINSPOT_THREADS=1", 1ll << 30},
                               {"TWINSPOT_THREADS=8", 4ll << 30}}) {
    TempTree tree;
    for (const char* name : {"a", "b"}) ASSERT_EQ(truncate(tree.Write(name, "").c_str(), size), 0);
    const int edited = open(tree.Path("b").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(edited, "x", 1, size - (1 << 20)), 1);
    close(edited);
    PtySession session({tree.Root()}, tree.Root(), {"env", threads, TWINSPOT_BINARY});
    const std::string first = EnumerationOrder(tree.Root())[0];
    EXPECT_TRUE(session.WaitFor("Comparing " + first + " and ")) << threads;
    EXPECT_TRUE(session.Running()) << threads << ": the line came only at the end";
    EXPECT_EQ(session.Wait(), 0) << threads;
  }
}

}  // namespace
}  // namespace twinspot::testing
