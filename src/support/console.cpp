#include "support/console.h"

namespace twinspot {

TInputEvent LastInputEvent;

bool AnswersWait(const TInputEvent& event, bool acceptAny) {
  return event.EventType == KeyEventType && event.KeyDown && (event.AsciiChar != 0 || acceptAny);
}

char WaitForKey(TextWriter& out, bool acceptAny) {
  out.Flush();
  do {
    if (!platform::ReadInputEvent(LastInputEvent)) {
      // End of input answers every further question with "no key": nothing is chosen.
      LastInputEvent = TInputEvent{KeyEventType, true, 0};
      return 0;
    }
  } while (!AnswersWait(LastInputEvent, acceptAny));
  return LastInputEvent.AsciiChar;
}

}  // namespace twinspot
