#include "support/console.h"

namespace twinspot {

bool AnswersWait(const TInputEvent& event, bool acceptAny) {
  return event.EventType == KeyEventType && event.KeyDown && (event.AsciiChar != 0 || acceptAny);
}

char Console::WaitForKey(bool acceptAny) {
  out_.Flush();
  TInputEvent event;
  do {
    // A question that could not be written is not answered: no key is read after it.
    if (!out_.StoppedBy().IsOk()) return 0;
    // End of input answers every further question with "no key": nothing is chosen.
    if (!keys_.ReadInputEvent(event)) return 0;
    if (event.EventType == ResumedEventType && !out_.OpenLine().empty()) {
      out_.Append('\r');
      out_.Append(out_.OpenLine());
      out_.Flush();
    }
  } while (!AnswersWait(event, acceptAny));
  return event.AsciiChar;
}

}  // namespace twinspot
