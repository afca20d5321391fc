// The signals that end the run, shared by whatever must undo something then: the
// terminal's mode and titles (terminal.cpp) and the holding place (env_tree.cpp).
#pragma once

#include <signal.h>

namespace twinspot::platform {

// Those of the signals that end the process which come from outside it (the faults an
// instruction raises are taken by the thread that raised them); the real-time ones too.
const sigset_t& ExternalEndingSignals();

// The handlers of the signals that end the run: installed by the first that takes them,
// put back by the last. (On the main thread only, before and after the run's other threads.)
void TakeEndingSignals();
void ReleaseEndingSignals();

void InstallHandler(int sig, void (*handler)(int), struct sigaction* before = nullptr);
// What each signal's action was before TakeEndingSignals (and the keys' stop and
// resumption) put in theirs.
extern struct sigaction gActionsBefore[NSIG];

// The steps a signal that ends the process takes before it dies, each defined beside what
// it undoes.
void RestoreMode();
void PopTitles();
void RemoveHoldingPlace();

}  // namespace twinspot::platform
