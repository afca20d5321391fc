// The Win32 console side of the platform seam.
#include <windows.h>
// Our own names, not the A/W macros of windows.h.
#undef DeleteFile
#undef SetConsoleTitle

#include <algorithm>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/key_decoder.h"
#include "platform/platform.h"

namespace twinspot {
namespace platform {

namespace {

std::vector<std::string> gParams;

// Windows error codes reach the message table unchanged.
ErrorCode LastError() { return ErrorCode(GetLastError()); }

int64_t TimeValue(const FILETIME& time) {
  return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

uint64_t SizeValue(DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; }

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Backup semantics open folders too; the reparse-point flag looks at a link, not through it.
  const HANDLE handle =
      CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return known;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, SizeValue(info.nFileIndexHigh, info.nFileIndexLow)};
}

}  // namespace

char PathDelimiter() { return '\\'; }
bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }
bool FileNamesIgnoreCase() { return true; }
bool IsSwitchLeader(char c) { return c == '/' || c == '-'; }
std::string_view UsageProgramName() { return "Twinspot.Exe"; }
std::string_view SwitchForms() { return "/XX or -XX"; }
std::string ProgramFileName() { return "Twinspot.exe"; }

void StartProcess(int, char**) { gParams = SplitCommandLine(GetCommandLineA()); }

// Windows sets no small limit on a process's file handles.
size_t OpenFileBudget() { return 1u << 14; }

int ParamCount() { return int(gParams.size()); }

std::string_view ParamStr(int index) {
  if (index < 1 || index > ParamCount()) return {};
  return gParams[size_t(index - 1)];
}

void SetConsoleTitle(std::string_view title) { SetConsoleTitleA(std::string(title).c_str()); }

// ---- files ----

FileHandle FileHandle::StandardOutput() { return FileHandle(intptr_t(GetStdHandle(STD_OUTPUT_HANDLE)), false); }
FileHandle FileHandle::StandardError() { return FileHandle(intptr_t(GetStdHandle(STD_ERROR_HANDLE)), false); }

ErrorCode FileHandle::OpenForReading(const std::string& path) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *this = FileHandle(intptr_t(handle), true);
  return 0;
}

ErrorCode FileHandle::OpenNamedFile(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *this = FileHandle(intptr_t(handle), true);
  return 0;
}

ErrorCode FileHandle::CreateForWriting(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *this = FileHandle(intptr_t(handle), true);
  return 0;
}

ErrorCode FileHandle::Read(void* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    const DWORD wanted = DWORD(std::min<size_t>(size - got, 1u << 30));
    if (!ReadFile(HANDLE(handle_), static_cast<char*>(buffer) + got, wanted, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer is gone: the end
      return LastError();
    }
    if (n == 0) break;
    got += n;
  }
  return 0;
}

ErrorCode FileHandle::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const DWORD wanted = DWORD(std::min<size_t>(size - done, 1u << 30));
    if (!WriteFile(HANDLE(handle_), static_cast<const char*>(data) + done, wanted, &n, nullptr)) return LastError();
    done += n;
  }
  return 0;
}

ErrorCode FileHandle::Release(intptr_t handle) { return CloseHandle(HANDLE(handle)) ? 0 : LastError(); }

bool FileHandle::IsTerminal() const { return handle_ != -1 && IsConsole(HANDLE(handle_)); }

// ---- directories ----

struct DirectoryReader::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA data;
  bool firstPending = false;
  std::string path;
  FileIdentity id;
};

DirectoryReader::DirectoryReader() : state_(new State) {}

DirectoryReader::~DirectoryReader() {
  if (state_->find != INVALID_HANDLE_VALUE) FindClose(state_->find);
  delete state_;
}

bool DirectoryReader::Open(const std::string& path) {
  state_->path = path;
  if (!path.empty() && !IsPathDelimiter(path.back())) state_->path.push_back('\\');
  state_->find = FindFirstFileA((state_->path + "*.*").c_str(), &state_->data);
  if (state_->find == INVALID_HANDLE_VALUE) return false;
  state_->firstPending = true;
  BY_HANDLE_FILE_INFORMATION info;
  if (Identify(state_->path, info)) {
    state_->id = IdentityOf(info);
  } else {
    // Unknown: never taken for a folder met before.
    static uint64_t unknown = 0;
    state_->id = FileIdentity{~0ull, ++unknown};
  }
  return true;
}

bool DirectoryReader::OpenChild(const DirectoryReader& parent, const std::string& name) {
  return Open(parent.state_->path + name);
}

bool DirectoryReader::Next(TSearchRec& entry) {
  if (!state_->firstPending && !FindNextFileA(state_->find, &state_->data)) return false;
  state_->firstPending = false;
  const WIN32_FIND_DATAA& data = state_->data;
  entry.Name.assign(data.cFileName);
  entry.Size = 0;
  entry.Time = 0;
  entry.Id = FileIdentity{};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Junctions, links and mount points are neither listed nor entered: the walk ends.
    entry.Kind = EntryKind::Other;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.Kind = EntryKind::Directory;
  } else {
    entry.Kind = EntryKind::File;
    entry.Size = SizeValue(data.nFileSizeHigh, data.nFileSizeLow);
    entry.Time = TimeValue(data.ftLastWriteTime);
  }
  return true;
}

FileIdentity DirectoryReader::Identity() const { return state_->id; }

bool StatFile(const std::string& path, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Identify(path, info)) return false;
  status.IsRegularFile = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  status.Id = IdentityOf(info);
  status.Size = SizeValue(info.nFileSizeHigh, info.nFileSizeLow);
  status.Time = TimeValue(info.ftLastWriteTime);
  status.LinkCount = info.nNumberOfLinks;
  return true;
}

bool DeleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

// ---- keys ----

// The console's input mode is left as the system set it.
KeyboardSession::KeyboardSession() = default;
KeyboardSession::~KeyboardSession() = default;

bool ReadInputEvent(TInputEvent& event) {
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
  static KeyDecoder decoder(false);
  for (;;) {
    unsigned char byte;
    DWORD got = 0;
    if (!ReadFile(input, &byte, 1, &got, nullptr) || got == 0) return false;
    TInputEvent keys[2];
    if (decoder.Feed(byte, keys) != 0) {
      event = keys[0];
      return true;
    }
  }
}

}  // namespace platform
}  // namespace twinspot
