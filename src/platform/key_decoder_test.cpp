/*
 * Feeds byte strings to a fresh KeyDecoder one byte at a time and compares the characters of the
 * completed keys with the expected text, for a terminal and for a pipe.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace twinspot {
namespace {

// The characters of the keys the bytes give, '0' standing for a key without one.
std::string Keys(bool terminal, const std::string& bytes) {
  KeyDecoder decoder(terminal);
  std::string keys;
  for (char byte : bytes) {
    // Two slots, since one byte can complete two keys: in ESC x the ESC returns 0 and the x
    // returns 2.
    TInputEvent events[2];
    const int count = decoder.Feed(uint8_t(byte), events);
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(events[k].EventType, KeyEventType);
      EXPECT_TRUE(events[k].KeyDown);
      keys.push_back(events[k].AsciiChar == 0 ? '0' : events[k].AsciiChar);
    }
  }
  // Feed reports nothing for a final ESC, so without this step the lone Escape row would yield an
  // empty string.
  if (decoder.AwaitsSequence()) keys.push_back(decoder.LoneEscape().AsciiChar);
  return keys;
}

TEST(KeyDecoder, TerminalBytes) {
  struct Row {
    const char* name;
    // Literals are split where a hex digit follows an escape: "\xa92" would read as one oversized
    // escape.
    std::string bytes;
    std::string keys;
  } rows[] = {
      {"plain keys", "12y", "12y"},
      {"Enter is CR", "\r", "\r"},
      {"cursor key", "\x1b[A" "2", "02"},
      {"cursor key, application mode", "\x1bOB" "1", "01"},
      {"function key with parameters", "\x1b[15~" "Y", "0Y"},
      {"Linux console function key", "\x1b[[A" "n", "0n"},
      {"lone Escape at the end", "\x1b", "\x1b"},
      {"Alt+key is Escape then the key", "\x1bx", "\x1bx"},
      {"UTF-8 character is its first byte", "\xc3\xa9" "2", "\xc3" "2"},
      {"three-byte character", "\xe2\x82\xac" "1", "\xe2" "1"},
  };
  for (const Row& row : rows) EXPECT_EQ(Keys(true, row.bytes), row.keys) << row.name;
}

TEST(KeyDecoder, PipeBytes) {
  EXPECT_EQ(Keys(false, "2\nY\r\n"), "2Y");
  // A pipe never leaves Idle, so ESC [ A stays three keys and no Escape is added at the end.
  EXPECT_EQ(Keys(false, "\x1b[A"), "\x1b[A");
}

}  // namespace
}  // namespace twinspot
