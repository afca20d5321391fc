// Turns the bytes a terminal or a pipe delivers into key events, the way the console
// delivers them: one event a key, escape sequences as keys without a character.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace twinspot {

class KeyDecoder {
 public:
  explicit KeyDecoder(bool fromTerminal) : fromTerminal_(fromTerminal) {}

  // Takes the next byte; writes the keys it completes (at most two) to keys and
  // returns how many.
  int Feed(uint8_t byte, TInputEvent keys[2]);
  // True while an ESC waits to learn whether a sequence follows.
  bool AwaitsSequence() const { return state_ == State::Escape; }
  // No byte followed the ESC in time: it was the Escape key itself.
  TInputEvent LoneEscape();

 private:
  enum class State : uint8_t { Idle, Escape, ControlSequence, ControlSequenceStart, SingleShift, Continuation };
  int Key(char c, TInputEvent keys[2], int at);
  bool fromTerminal_;
  State state_ = State::Idle;
  int continuationBytes_ = 0;
};

}  // namespace twinspot
