#include "support/console.h"

#include <gtest/gtest.h>

#include "fake_env.h"

namespace twinspot {
namespace {

TEST(AnswersWait, InputRecords) {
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
    std::vector<char> answers;  // of waits one after another
  } rows[] = {
      {"release, key without character and mouse passed over", {release, shift, mouse, two}, false, {'2', 0}},
      {"any key accepted", {release, shift, two}, true, {0, '2'}},
      {"end of input answers every wait with nothing", {}, false, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    testing::FakeKeys keys(row.events);
    TextWriter out(platform::FileHandle::StandardError(), false);
    Console console(out, keys);
    for (char answer : row.answers) EXPECT_EQ(console.WaitForKey(row.acceptAny), answer) << row.name;
    EXPECT_TRUE(console.LastInputEvent().KeyDown) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
