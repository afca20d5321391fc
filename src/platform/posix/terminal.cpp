// The POSIX terminal: whether output goes to one and how wide it is, the titles of its
// window, and its keys, one by one without echo, with the terminal's mode put back at
// every end.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/posix/errno_table.h"
#include "platform/posix/posix_env.h"
#include "platform/posix/signals.h"

namespace twinspot::platform {

namespace {

// The terminal modes are global because the signal handlers must reach them: a signal
// that ends the run puts the terminal back first. Everything else about keys belongs
// to the KeyboardSession.
struct termios gSavedMode;
struct termios gKeyMode;
volatile sig_atomic_t gModeSaved = 0;

void ApplyKeyMode() { tcsetattr(STDIN_FILENO, TCSANOW, &gKeyMode); }

// The controlling terminal, held open from the title's start, so that a signal handler
// puts the title back with one write; -1 while there is none.
volatile sig_atomic_t gTitleTerminal = -1;
// xterm's title stack: the window and icon titles saved, and put back.
constexpr char kPushTitles[] = "\x1b[22;0t";
constexpr char kPopTitles[] = "\x1b[23;0t";

}  // namespace

void RestoreMode() {
  if (gModeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
}

void PopTitles() {
  const int tty = gTitleTerminal;
  if (tty >= 0) [[maybe_unused]] const ssize_t ignored = write(tty, kPopTitles, sizeof kPopTitles - 1);
}

bool PosixEnv::IsTerminal(const FileHandle& file) { return isatty(int(Handle(file))) == 1; }

Status PosixEnv::WaitUntilShown(const FileHandle& file) {
  return tcdrain(int(Handle(file))) == 0 ? Status::Ok() : OsFailure(errno);
}

Result<size_t> PosixEnv::TerminalWidth(const FileHandle& file) {
  struct winsize size;
  if (ioctl(int(Handle(file)), TIOCGWINSZ, &size) != 0) return OsFailure(errno);
  return size_t(size.ws_col);
}

namespace {

// The titles as a terminal keeps them: the run's pushed on the stack of the terminal's
// titles, and popped again at its end.
class TerminalTitle final : public ConsoleTitle {
 public:
  TerminalTitle();
  ~TerminalTitle() override;
  TerminalTitle(const TerminalTitle&) = delete;
  TerminalTitle& operator=(const TerminalTitle&) = delete;

  void Set(std::string_view title) override;
};

}  // namespace

std::unique_ptr<ConsoleTitle> PosixEnv::ShowConsoleTitle() { return std::make_unique<TerminalTitle>(); }

TerminalTitle::TerminalTitle() {
  // The titles go to the terminal itself, so redirected output never holds them.
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  const EndingSignalsHeld held;
  [[maybe_unused]] const ssize_t ignored = write(tty, kPushTitles, sizeof kPushTitles - 1);
  gTitleTerminal = tty;
  TakeEndingSignals();
}

TerminalTitle::~TerminalTitle() {
  const int tty = gTitleTerminal;
  if (tty < 0) return;
  const EndingSignalsHeld held;
  PopTitles();
  gTitleTerminal = -1;
  close(tty);
  ReleaseEndingSignals();
}

void TerminalTitle::Set(std::string_view title) {
  const int tty = gTitleTerminal;
  if (tty < 0) return;
  std::string sequence = "\x1b]0;";
  sequence.append(title);
  sequence.push_back('\a');
  [[maybe_unused]] const ssize_t ignored = write(tty, sequence.data(), sequence.size());
}

// ---- keys ----

namespace {

// A resumption reaches the key wait as this flag, and as the end of the read it waits in:
// the handler of SIGCONT, on whichever thread the signal finds, passes the signal on to
// the waiting thread, whose read it interrupts.
std::atomic<bool> gResumed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
pthread_t gKeyThread;

void OnStop(int) {
  // Stop with the terminal as the shell wants it, and take it back on resumption. Where
  // the stop is refused (an orphaned process group), the run simply goes on.
  const int savedErrno = errno;
  RestoreMode();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  InstallHandler(SIGTSTP, OnStop);
  if (gModeSaved) ApplyKeyMode();
  errno = savedErrno;
}

// A stop that bypassed OnStop (SIGSTOP) leaves the mode as it was; it is set again anyway.
void OnContinue(int) {
  const int savedErrno = errno;
  if (gModeSaved) ApplyKeyMode();
  gResumed.store(true, std::memory_order_relaxed);
  if (pthread_equal(pthread_self(), gKeyThread) == 0) pthread_kill(gKeyThread, SIGCONT);
  errno = savedErrno;
}

}  // namespace

std::unique_ptr<Keyboard> PosixEnv::OpenKeyboard() { return std::make_unique<KeyboardSession>(); }

KeyboardSession::KeyboardSession() : decoder_(isatty(STDIN_FILENO) == 1) {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &gSavedMode) != 0) return;
  gKeyMode = gSavedMode;
  gKeyMode.c_lflag &= ~tcflag_t(ICANON | ECHO);
  gKeyMode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);  // Enter arrives as CR
  gKeyMode.c_cc[VMIN] = 1;
  gKeyMode.c_cc[VTIME] = 0;
  gModeSaved = 1;
  gKeyThread = pthread_self();
  gResumed.store(false, std::memory_order_relaxed);
  TakeEndingSignals();
  InstallHandler(SIGTSTP, OnStop, &gActionsBefore[SIGTSTP]);
  InstallHandler(SIGCONT, OnContinue, &gActionsBefore[SIGCONT]);
  ApplyKeyMode();
}

KeyboardSession::~KeyboardSession() {
  if (!gModeSaved) return;
  RestoreMode();
  gModeSaved = 0;
  for (int sig : {SIGTSTP, SIGCONT}) sigaction(sig, &gActionsBefore[sig], nullptr);
  ReleaseEndingSignals();
}

void KeyboardSession::DiscardTypedAhead() {
  if (isatty(STDIN_FILENO) != 1) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  // What was read already but not handed on came before the call too, and so does an
  // escape sequence begun.
  pending_.clear();
  decoder_ = KeyDecoder(true);
}

bool KeyboardSession::ReadInputEvent(TInputEvent& event) {
  KeyDecoder& decoder = decoder_;
  while (pending_.empty()) {
    if (ended_) return false;
    if (gResumed.exchange(false, std::memory_order_relaxed)) {
      event = TInputEvent{ResumedEventType, false, 0};
      return true;
    }
    if (decoder.AwaitsSequence()) {
      // An ESC with nothing behind it for a moment is the Escape key itself.
      struct pollfd input = {STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, 50);
      if (ready == 0) {
        pending_.push_back(decoder.LoneEscape());
        break;
      }
    }
    // The wait itself: a resumption ends it (EINTR), so that the flag is seen. (One that
    // falls between the look at the flag and the start of the read is seen at the next
    // key instead. A ppoll that takes SIGCONT only while it waits would close that gap,
    // but under ThreadSanitizer an ending signal that came during a poll or ppoll here was
    // now and then never handed to its handler, and the terminal stayed in key mode.)
    unsigned char byte;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      if (decoder.AwaitsSequence()) pending_.push_back(decoder.LoneEscape());
      continue;
    }
    TInputEvent keys[2];
    const int count = decoder.Feed(byte, keys);
    for (int k = 0; k < count; ++k) pending_.push_back(keys[k]);
  }
  event = pending_.front();
  pending_.pop_front();
  return true;
}

}  // namespace twinspot::platform
