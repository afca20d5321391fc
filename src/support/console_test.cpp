/*
 * Tests which input records end a wait for a key, and what a wait writes when it is resumed.
 * Scripted events go through FakeKeys into a Console, whose answers are compared one wait after
 * another. For the repeated question the output goes to a file in a temporary tree, whose bytes
 * are read back.
 */
#include "support/console.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "temp_tree.h"

namespace twinspot {
namespace {

TEST(AnswersWait, InputRecords) {
  // None of these record types answers a wait, even with the key-down flag and a character set, or
  // with any key accepted.
  constexpr uint16_t kMouseEvent = 2, kWindowSizeEvent = 4, kFocusEvent = 16;
  struct Row {
    const char* name;
    TInputEvent event;
    bool acceptAny;
    bool answers;
  } rows[] = {
      {"key down with a character", {KeyEventType, true, '2'}, false, true},
      {"key release", {KeyEventType, false, '2'}, false, false},
      {"Shift, arrow or function key", {KeyEventType, true, 0}, false, false},
      {"key without a character, any accepted", {KeyEventType, true, 0}, true, true},
      {"release, any accepted", {KeyEventType, false, 0}, true, false},
      {"mouse", {kMouseEvent, true, 'x'}, false, false},
      {"window size", {kWindowSizeEvent, false, 0}, true, false},
      {"focus", {kFocusEvent, true, 0}, false, false},
      {"byte above 127", {KeyEventType, true, char(0xE9)}, false, true},
  };
  for (const Row& row : rows) EXPECT_EQ(AnswersWait(row.event, row.acceptAny), row.answers) << row.name;
}

TEST(Console, WaitForKeyPassesOverWhatAnswersNothing) {
  const TInputEvent release{KeyEventType, false, '1'}, shift{KeyEventType, true, 0}, mouse{2, true, 'm'};
  const TInputEvent two{KeyEventType, true, '2'};
  struct Row {
    const char* name;
    std::vector<TInputEvent> events;
    bool acceptAny;
    // 0 means either an accepted key without a character or the end of input: in the second row
    // shift gives 0, then two gives '2'.
    std::vector<char> answers;  // of waits one after another
  } rows[] = {
      {"release, key without character and mouse passed over", {release, shift, mouse, two}, false, {'2', 0}},
      {"any key accepted", {release, shift, two}, true, {0, '2'}},
      {"end of input answers every wait with nothing", {}, false, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    testing::FakeKeys keys(row.events);
    TextWriter out(platform::SystemEnv().StandardError(), false);
    Console console(out, keys);
    for (char answer : row.answers) EXPECT_EQ(console.WaitForKey(row.acceptAny), answer) << row.name;
    // Each wait read up to the key that answered it and no further: what is left is the end.
    EXPECT_EQ(console.WaitForKey(true), 0) << row.name;
  }
}

// A resumed event answers nothing; on a terminal it makes the wait write a CR and the text after
// the last CR or LF again, so "\r    \rQ ?" gains only "\rQ ?". An empty line gains nothing, not
// even the CR.
TEST(Console, AResumedWaitShowsItsQuestionAgain) {
  const TInputEvent resumed{ResumedEventType, false, 0}, two{KeyEventType, true, '2'};
  struct Row {
    const char* name;
    bool terminal;
    std::string before;  // written before the wait
    std::vector<TInputEvent> events;
    std::string written;
  } rows[] = {
      {"once", true, "Q ?", {resumed, two}, "Q ?\rQ ?"},
      {"twice", true, "Q ?", {resumed, resumed, two}, "Q ?\rQ ?\rQ ?"},
      {"only the line the question stands on", true, "a line\r\n\r 1: x\r\nQ ?", {resumed, two},
       "a line\r\n\r 1: x\r\nQ ?\rQ ?"},
      {"a question over a cleared line", true, "\r    \rQ ?", {resumed, two}, "\r    \rQ ?\rQ ?"},
      {"nothing on the line", true, "a line\r\n", {resumed, two}, "a line\r\n"},
      {"redirected output keeps its bytes", false, "Q ?", {resumed, two}, "Q ?"},
  };
  for (const Row& row : rows) {
    const testing::TempTree tree;
    platform::FileHandle file;
    ASSERT_EQ(file.CreateForWriting(tree.Path("out")), 0) << row.name;
    // The flag, not the kind of file, makes the writer count as a terminal, so those rows too can
    // be compared byte for byte.
    TextWriter out(std::move(file), row.terminal);
    testing::FakeKeys keys(row.events);
    Console console(out, keys);
    out.Print(row.before);
    EXPECT_EQ(console.WaitForKey(false), '2') << row.name;
    out.Close();
    EXPECT_EQ(tree.Read("out"), row.written) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
