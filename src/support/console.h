// Console key input: waits for the next key press and hands back its character.
#pragma once

#include "platform/platform.h"
#include "support/text_writer.h"

namespace twinspot {

// The input record read last; all zeros before the first read.
extern TInputEvent LastInputEvent;

// Whether the event answers a wait: a key going down, with a character unless acceptAny.
// Releases, keys without a character and every other kind of event are passed over.
bool AnswersWait(const TInputEvent& event, bool acceptAny);

// Shows everything written to out so far, whatever its target (a question must be seen
// before the key that answers it), then waits for the next key-down event with a
// character (or, with acceptAny, any key-down event) and returns its character. Returns
// 0 once the input has ended.
char WaitForKey(TextWriter& out, bool acceptAny);

}  // namespace twinspot
