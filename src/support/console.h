// Console key input: waits for the next key press and hands back its character.
#pragma once

#include <functional>

#include "platform/platform.h"
#include "support/text_writer.h"

namespace twinspot {

// Whether the event answers a wait: a key going down, with a character unless acceptAny.
// Releases, keys without a character and every other kind of event are passed over.
bool AnswersWait(const TInputEvent& event, bool acceptAny);

class Console {
 public:
  // out: where the questions are written; keys: where the answers come from;
  // discardTypedAhead, when given, drops the keys that came before it was called and
  // were not read yet.
  Console(TextWriter& out, platform::KeySource& keys, std::function<void()> discardTypedAhead = {})
      : out_(out), keys_(keys), discardTypedAhead_(std::move(discardTypedAhead)) {}

  // Shows everything written to out so far, whatever its target (a question must be
  // seen before the key that answers it), then waits for the next key-down event with a
  // character (or, with acceptAny, any key-down event) and returns its character.
  // Returns 0 once the input has ended, and for every wait after that, and where out has
  // stopped (its caller tells out's failure), without reading a key. When the process
  // is stopped and resumed meanwhile, a terminal gets the question's line again, over
  // whatever the shell wrote there.
  char WaitForKey(bool acceptAny);
  // From here on only keys pressed after the call answer (where the key source can tell
  // them from those typed before: a terminal or a console; from a pipe or a file every
  // byte still answers).
  void DiscardTypedAhead() {
    if (discardTypedAhead_) discardTypedAhead_();
  }

 private:
  TextWriter& out_;
  platform::KeySource& keys_;
  std::function<void()> discardTypedAhead_;
};

}  // namespace twinspot
