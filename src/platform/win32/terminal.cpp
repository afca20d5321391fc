// The Win32 console: whether output goes to one and how wide it is, the window's title,
// and its keys.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/win32/win32_env.h"

namespace twinspot::platform {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// The title the console showed before the run, put back at its end: a console keeps no
// stack of titles.
class WindowTitle final : public ConsoleTitle {
 public:
  WindowTitle();
  ~WindowTitle() override;
  WindowTitle(const WindowTitle&) = delete;
  WindowTitle& operator=(const WindowTitle&) = delete;

  void Set(std::string_view title) override;

 private:
  std::string before_;
  bool read_ = false;
};

}  // namespace

WindowTitle::WindowTitle() {
  // No title is longer than this (the console's own limit is 64 KiB with its NUL).
  before_.assign(size_t(1) << 16, '\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetConsoleTitleA(before_.data(), DWORD(before_.size()));
  // An empty title reads as 0 too, with no error: it is put back as well.
  read_ = length != 0 || GetLastError() == ERROR_SUCCESS;
  before_.resize(length);
}

WindowTitle::~WindowTitle() {
  if (read_) SetConsoleTitleA(before_.c_str());
  read_ = false;
}

void WindowTitle::Set(std::string_view title) { SetConsoleTitleA(std::string(title).c_str()); }

std::unique_ptr<Keyboard> Win32Env::OpenKeyboard() { return std::make_unique<KeyboardSession>(); }
std::unique_ptr<ConsoleTitle> Win32Env::ShowConsoleTitle() { return std::make_unique<WindowTitle>(); }

bool Win32Env::IsTerminal(const FileHandle& file) { return IsConsole(HANDLE(Handle(file))); }

// WriteConsole returns once the console shows the text.
Status Win32Env::WaitUntilShown(const FileHandle&) { return Status::Ok(); }

Result<size_t> Win32Env::TerminalWidth(const FileHandle& file) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HANDLE(Handle(file)), &info)) return LastError();
  return size_t(std::max<SHORT>(info.dwSize.X, 0));
}

// ---- keys ----

// The console's input mode is left as the system set it.
KeyboardSession::KeyboardSession() : decoder_(false) {}
KeyboardSession::~KeyboardSession() = default;

void KeyboardSession::DiscardTypedAhead() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(input, &mode)) FlushConsoleInputBuffer(input);
}

bool KeyboardSession::ReadInputEvent(TInputEvent& event) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(input, &mode)) {
    // The wait sleeps until the console has an event; it never spins.
    if (WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0) return false;
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputA(input, &record, 1, &read)) return false;
    if (read == 0) {
      event = TInputEvent{};
      return true;
    }
    const bool key = record.EventType == KEY_EVENT;
    event.EventType = record.EventType;
    event.KeyDown = key && record.Event.KeyEvent.bKeyDown;
    event.AsciiChar = key ? record.Event.KeyEvent.uChar.AsciiChar : 0;
    return true;
  }
  // A pipe or a file: one byte a key, line ends skipped.
  for (;;) {
    unsigned char byte;
    DWORD got = 0;
    if (!::ReadFile(input, &byte, 1, &got, nullptr) || got == 0) return false;
    TInputEvent keys[2];
    if (decoder_.Feed(byte, keys) != 0) {
      event = keys[0];
      return true;
    }
  }
}

}  // namespace twinspot::platform
