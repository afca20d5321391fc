#include "platform/key_decoder.h"

namespace twinspot {

namespace {
constexpr uint8_t kEscape = 0x1B;
}

int KeyDecoder::Key(char c, TInputEvent keys[2], int at) {
  keys[at] = TInputEvent{KeyEventType, true, c};
  return at + 1;
}

TInputEvent KeyDecoder::LoneEscape() {
  state_ = State::Idle;
  return TInputEvent{KeyEventType, true, char(kEscape)};
}

int KeyDecoder::Feed(uint8_t byte, TInputEvent keys[2]) {
  if (!fromTerminal_) {
    // A pipe answers one question a byte; line ends only separate the answers.
    if (byte == '\r' || byte == '\n') return 0;
    return Key(char(byte), keys, 0);
  }
  int count = 0;
  switch (state_) {
    case State::Escape:
      if (byte == '[') {
        state_ = State::ControlSequenceStart;
        return 0;
      }
      if (byte == 'O') {
        state_ = State::SingleShift;
        return 0;
      }
      // ESC followed by an ordinary byte (Alt+key): the Escape key, then that key.
      count = Key(char(kEscape), keys, 0);
      state_ = State::Idle;
      break;
    case State::ControlSequenceStart:
      // The Linux console's function keys read ESC [ [ A.
      state_ = State::ControlSequence;
      if (byte == '[') return 0;
      [[fallthrough]];
    case State::ControlSequence:
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Idle;
        return Key(0, keys, 0);
      }
      return 0;
    case State::SingleShift:
      state_ = State::Idle;
      return Key(0, keys, 0);
    case State::Continuation:
      if (byte >= 0x80 && byte <= 0xBF) {
        if (--continuationBytes_ == 0) state_ = State::Idle;
        return 0;
      }
      state_ = State::Idle;
      break;
    case State::Idle:
      break;
  }
  if (byte == kEscape) {
    state_ = State::Escape;
    return count;
  }
  // A multi-byte character is one key: its first byte, the rest skipped.
  if (byte >= 0xC0 && byte <= 0xF7) {
    continuationBytes_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    state_ = State::Continuation;
  }
  return Key(char(byte), keys, count);
}

}  // namespace twinspot
