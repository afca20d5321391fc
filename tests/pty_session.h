// Runs the built program on a real pseudo-terminal, to type keys at it as a user would.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace twinspot::testing {

class PtySession {
 public:
  // launcher, when set, runs launcher + args instead (the launcher names the program);
  // columns, when set, is the terminal's width.
  PtySession(const std::vector<std::string>& args, const std::string& workingFolder,
             const std::vector<std::string>& launcher = {}, unsigned short columns = 0);
  ~PtySession();

  // Waits until the screen output holds text (after what was seen so far); false on time-out.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  void Type(const std::string& keys);
  // Waits until the program's main thread waits in a read of its standard input (the
  // wait for a key); false on time-out.
  bool WaitUntilReadingKeys(int timeoutMs = 10000);
  // Sends the signal to the program, as another process would.
  void Signal(int sig);
  // Waits for the program's end and returns its exit status (128 + signal).
  int Wait();
  // Whether the program has not ended yet.
  bool Running();
  // The program's process, while it runs.
  pid_t Pid() const { return pid_; }
  // Everything the program wrote to the terminal.
  const std::string& Screen() const { return screen_; }
  // The terminal's mode as the program left it.
  struct termios Mode() const;

 private:
  void ReadAvailable(int timeoutMs);
  int master_ = -1;
  int slave_ = -1;  // kept open, so the mode can still be read after the program ends
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace twinspot::testing
