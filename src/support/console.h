// Console key input: waits for the next key press and hands back its character.
#pragma once

#include "platform/platform.h"
#include "support/text_writer.h"

namespace twinspot {

// Whether the event answers a wait: a key going down, with a character unless acceptAny.
// Releases, keys without a character and every other kind of event are passed over.
bool AnswersWait(const TInputEvent& event, bool acceptAny);

class Console {
 public:
  // out: where the questions are written; keys: where the answers come from.
  Console(TextWriter& out, platform::KeySource& keys) : out_(out), keys_(keys) {}

  // Shows everything written to out so far, whatever its target (a question must be
  // seen before the key that answers it), then waits for the next key-down event with a
  // character (or, with acceptAny, any key-down event) and returns its character.
  // Returns 0 once the input has ended, and for every wait after that.
  char WaitForKey(bool acceptAny);
  // The input record read last; all zeros before the first read.
  const TInputEvent& LastInputEvent() const { return lastInputEvent_; }

 private:
  TextWriter& out_;
  platform::KeySource& keys_;
  TInputEvent lastInputEvent_;
};

}  // namespace twinspot
