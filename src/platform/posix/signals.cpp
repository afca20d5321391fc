// The POSIX signals that end the run: held around the steps they must not cut in two,
// and handled by undoing what the run set up before the process dies of them.
#include "platform/posix/signals.h"

#include <pthread.h>

#include <cstring>

#include "platform/platform.h"

namespace twinspot::platform {

const sigset_t& ExternalEndingSignals() {
  static const sigset_t set = [] {
    sigset_t made;
    sigemptyset(&made);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                    SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR})
      sigaddset(&made, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&made, sig);
    return made;
  }();
  return set;
}

struct sigaction gActionsBefore[NSIG];

namespace {

thread_local sigset_t tMaskBeforeHeld;

// What a signal that ends the process undoes before it dies, first to last. Each step
// is async-signal-safe and does nothing where what it undoes is not set up.
void (*const kUndoneAtAnEnd[])() = {RestoreMode, PopTitles, RemoveHoldingPlace};

// Every signal whose default action ends the process, but SIGKILL, which cannot be
// caught, and SIGPIPE, which is ignored from the start; the real-time ones come on top.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

template <typename Action>
void ForEachEndingSignal(Action action) {
  for (int sig : kEndingSignals) action(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) action(sig);
}

void OnEndingSignal(int sig) {
  // Only async-signal-safe calls here: undo, then die of the signal by its default
  // action. A fault raised by an instruction is raised here once more, so the end is
  // the same whether the signal came from the kernel or from kill.
  for (void (*undo)() : kUndoneAtAnEnd) undo();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A stack overflow is a SIGSEGV too: its handler needs a stack of its own. One set up
// already (by a sanitizer) is left in place.
alignas(16) char gSignalStack[64 * 1024];
bool gOwnSignalStack = false;

void SetOwnSignalStack() {
  stack_t stack;
  if (sigaltstack(nullptr, &stack) != 0 || (stack.ss_flags & SS_DISABLE) == 0) return;
  stack.ss_sp = gSignalStack;
  stack.ss_size = sizeof gSignalStack;
  stack.ss_flags = 0;
  gOwnSignalStack = sigaltstack(&stack, nullptr) == 0;
}

void DropOwnSignalStack() {
  if (!gOwnSignalStack) return;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_flags = SS_DISABLE;
  sigaltstack(&stack, nullptr);
  gOwnSignalStack = false;
}

// The handlers of the ending signals stay in place while anything they undo is set up:
// the first that needs them installs them, the last puts back what was there before.
// (On the main thread only, before and after the run's other threads.)
int gEndingSignalUsers = 0;
bool gEndingSignalHandled[NSIG];

}  // namespace

void InstallHandler(int sig, void (*handler)(int), struct sigaction* before) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, before);
}

void TakeEndingSignals() {
  if (gEndingSignalUsers++ != 0) return;
  SetOwnSignalStack();
  ForEachEndingSignal([](int sig) {
    struct sigaction& before = gActionsBefore[sig];
    // A signal ignored from the start (SIGHUP under nohup) ends nothing, and stays ignored.
    const bool ignored = sigaction(sig, nullptr, &before) != 0 ||
                         ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN);
    gEndingSignalHandled[sig] = !ignored;
    if (!ignored) InstallHandler(sig, OnEndingSignal);
  });
}

void ReleaseEndingSignals() {
  if (--gEndingSignalUsers != 0) return;
  ForEachEndingSignal([](int sig) {
    if (gEndingSignalHandled[sig]) sigaction(sig, &gActionsBefore[sig], nullptr);
  });
  DropOwnSignalStack();
}

EndingSignalsHeld::EndingSignalsHeld() { pthread_sigmask(SIG_BLOCK, &ExternalEndingSignals(), &tMaskBeforeHeld); }

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &tMaskBeforeHeld, nullptr); }

}  // namespace twinspot::platform
