#include "support/console.h"

namespace twinspot {

TInputEvent LastInputEvent;

char WaitForKey(bool acceptAny) {
  for (;;) {
    if (!platform::ReadInputEvent(LastInputEvent)) {
      // End of input answers every further question with "no key": nothing is chosen.
      LastInputEvent = TInputEvent{KeyEventType, true, 0};
      return 0;
    }
    if (LastInputEvent.EventType != KeyEventType) continue;
    if (!LastInputEvent.KeyDown) continue;
    if (LastInputEvent.AsciiChar == 0 && !acceptAny) continue;
    return LastInputEvent.AsciiChar;
  }
}

}  // namespace twinspot
