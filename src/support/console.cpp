#include "support/console.h"

namespace twinspot {

bool AnswersWait(const TInputEvent& event, bool acceptAny) {
  return event.EventType == KeyEventType && event.KeyDown && (event.AsciiChar != 0 || acceptAny);
}

char Console::WaitForKey(bool acceptAny) {
  out_.Flush();
  do {
    if (!keys_.ReadInputEvent(lastInputEvent_)) {
      // End of input answers every further question with "no key": nothing is chosen.
      lastInputEvent_ = TInputEvent{KeyEventType, true, 0};
      return 0;
    }
    if (lastInputEvent_.EventType == ResumedEventType && !out_.OpenLine().empty()) {
      out_.Append('\r');
      out_.Append(out_.OpenLine());
      out_.Flush();
    }
  } while (!AnswersWait(lastInputEvent_, acceptAny));
  return lastInputEvent_.AsciiChar;
}

}  // namespace twinspot
