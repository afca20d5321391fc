// The operating-system seam: every call into the OS goes through these declarations,
// implemented once per platform (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twinspot {

// 0 is success; anything else is a code of the run's I/O message table
// ("File not found" is 2, "File access denied" 5, ...), translated from the OS error.
using ErrorCode = int;
// An OS error the table has no message for, shown as "I/O error N" with N the OS's own
// number; kept apart from the table's codes, with which such numbers could collide.
inline constexpr ErrorCode kRawErrorBase = 0x10000;

enum class EntryKind : uint8_t { File, Directory, Other };

// Identifies a file or directory on its volume (device and inode, or volume serial and
// file index).
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One directory entry as the enumeration reported it. Only regular files get a size,
// identity and time; "." and ".." and everything that is neither a file nor a real
// directory come with Kind alone.
struct TSearchRec {
  std::string Name;
  uint64_t Size = 0;
  int64_t Time = 0;  // last modification, in the platform's own unit
  FileIdentity Id;   // all zero where the enumeration does not tell it
  EntryKind Kind = EntryKind::Other;
};

// What a file looks like right now, for the checks made before a deletion.
struct FileStatus {
  bool IsRegularFile = false;
  FileIdentity Id;
  uint64_t Size = 0;
  int64_t Time = 0;
  uint64_t LinkCount = 0;
};

// Key event as the console delivers it: a type (KeyEventType for the keyboard), the
// key-down flag, and the character (0 for keys that give none).
struct TInputEvent {
  uint16_t EventType = 0;
  bool KeyDown = false;
  char AsciiChar = 0;
};
inline constexpr uint16_t KeyEventType = 1;

namespace platform {

// Conventions of the platform's command line and paths.
char PathDelimiter();
bool IsPathDelimiter(char c);  // the delimiter, and on Windows "/" as well
bool FileNamesIgnoreCase();     // whether "A" and "a" name the same file
bool IsSwitchLeader(char c);
std::string_view UsageProgramName();  // the program as the usage line names it
std::string_view SwitchForms();       // how a switch is written, for the usage text
std::string ProgramFileName();        // the executable's file name without its folder

// Makes the process ready: the command line, limits, signals. Called once by main().
void StartProcess(int argc, char** argv);

// The parameters of the command line, counted up to the first empty one. ParamStr(0)
// is never asked for.
int ParamCount();
std::string_view ParamStr(int index);

// How many files the program may hold open at once for comparing them: a share of the
// process's limit that leaves room for the standard streams, the report, the folders
// being walked and whatever else runs beside; at least two.
size_t OpenFileBudget();

// Sets the console window title; silently does nothing where there is no console.
void SetConsoleTitle(std::string_view title);

// A file opened for reading or writing, released when it goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  static FileHandle StandardOutput();
  static FileHandle StandardError();

  // Opens an existing file read-only, never through a link and never waiting on it (a
  // FIFO or terminal put in a file's place reads as empty); other programs may go on
  // reading and writing it.
  ErrorCode OpenForReading(const std::string& path);
  // Opens a file the user named for reading, links followed; others may read it meanwhile.
  ErrorCode OpenNamedFile(const std::string& path);
  // Creates the file, or truncates an existing one, for writing.
  ErrorCode CreateForWriting(const std::string& path);
  // Reads until size bytes are in or the file ends; got tells how many arrived.
  ErrorCode Read(void* buffer, size_t size, size_t& got);
  // Writes all of the bytes.
  ErrorCode Write(const void* data, size_t size);
  ErrorCode Close();

  bool IsOpen() const { return handle_ != -1; }
  bool IsTerminal() const;

 private:
  explicit FileHandle(intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
  static ErrorCode Release(intptr_t handle);
  intptr_t handle_ = -1;
  bool owned_ = true;
};

// Enumerates one directory. A child is opened relative to its open parent, so the walk
// never depends on the length of the path it has come down.
class DirectoryReader {
 public:
  DirectoryReader();
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // false when the folder does not exist, is no folder or cannot be read.
  bool Open(const std::string& path);
  // false when the child is no real directory or cannot be read.
  bool OpenChild(const DirectoryReader& parent, const std::string& name);
  // The next entry, in the platform's order; false at the end or at any error.
  bool Next(TSearchRec& entry);
  FileIdentity Identity() const;

 private:
  struct State;
  State* state_;
};

// Reads a whole (small) file; opened tells whether the failure, if any, came later.
ErrorCode ReadWholeFile(const std::string& path, std::string& contents, bool& opened);

// The entry's state now, without following a link; false when it is gone.
bool StatFile(const std::string& path, FileStatus& status);

// Removes the directory entry; false on any failure.
bool DeleteFile(const std::string& path);

// Key input. While a KeyboardSession exists, keys arrive one by one as they are
// pressed, without echo; its end puts the terminal back as it was.
class KeyboardSession {
 public:
  KeyboardSession();
  ~KeyboardSession();
  KeyboardSession(const KeyboardSession&) = delete;
  KeyboardSession& operator=(const KeyboardSession&) = delete;
};

// Blocks until the next input event; false once the input has ended.
bool ReadInputEvent(TInputEvent& event);

}  // namespace platform
}  // namespace twinspot
