#include "support/console.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace twinspot
