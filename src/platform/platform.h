// The operating-system seam: every call into the OS goes through these declarations,
// implemented once per platform, by job, in the files of platform/posix/ and platform/win32/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The platform's own access_names.h, chosen by the build.
#include "access_names.h"
#include "platform/status.h"

namespace twinspot {

// An OS error the table has no message for, shown as "I/O error N" with N the OS's own
// number; kept apart from the table's codes, with which such numbers could collide.
inline constexpr ErrorCode kRawErrorBase = 0x10000;
// The table's codes that the program itself names.
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kInvalidFilename = 3;
inline constexpr ErrorCode kTooManyOpenFiles = 4;
inline constexpr ErrorCode kFileAccessDenied = 5;
inline constexpr ErrorCode kFileBusy = 32;  // shown as "I/O error 32"
inline constexpr ErrorCode kDiskFull = 101;
// Not an I/O error: the run has no room left for what it holds (a list past its limits),
// and ends as where memory runs out.
inline constexpr ErrorCode kOutOfMemory = 203;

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
  std::string Name;  // as shown, reported and compared
  uint64_t Size = 0;
  int64_t Time = 0;        // last modification, in the platform's own unit
  int64_t ChangeTime = 0;  // last change of contents or attributes; nobody can set it back
  FileIdentity Id;         // all zero where the enumeration does not tell it
  EntryKind Kind = EntryKind::Other;
  // With Name, what the entry is reached by (empty on POSIX, where Name is all it takes).
  [[no_unique_address]] platform::AccessName Access;
};

// An entry's name as the calls below take it: its bytes and a NUL after them, wherever
// it is kept (a string, or a list's arena of names), so that no call copies it.
class EntryName {
 public:
  EntryName(const std::string& name) : text_(name.c_str()), size_(name.size()) {}  // NOLINT: a name as it is
  EntryName(const char* text) : text_(text), size_(std::char_traits<char>::length(text)) {}  // NOLINT: as above
  EntryName(const char* text, size_t size) : text_(text), size_(size) {}  // text[size] is a NUL
  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, size_}; }

 private:
  const char* text_;
  size_t size_;
};

// "." and "..", which every listing names.
inline bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// When a file's contents or attributes last changed.
struct FileTimes {
  int64_t Time = 0;        // last modification, in the platform's own unit
  int64_t ChangeTime = 0;  // last change of contents or attributes; nobody can set it back
  bool operator==(const FileTimes&) const = default;
};

// What a file looks like right now, for the checks made before a deletion.
struct FileStatus {
  bool IsRegularFile = false;
  FileIdentity Id;
  uint64_t Size = 0;
  int64_t Time = 0;
  int64_t ChangeTime = 0;
  uint64_t LinkCount = 0;
  // Whose it is and who may do what with it, where the platform tells it (else 0): a
  // name made a link of another file takes that file's.
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint32_t Mode = 0;
  FileTimes Times() const { return {Time, ChangeTime}; }
};

// Key event as the console delivers it: a type (KeyEventType for the keyboard), the
// key-down flag, and the character (0 for keys that give none).
struct TInputEvent {
  uint16_t EventType = 0;
  bool KeyDown = false;
  char AsciiChar = 0;
};
inline constexpr uint16_t KeyEventType = 1;
// Not a console record: the process was stopped while it waited and runs again (a stop
// and fg), so that what the wait shows is drawn again.
inline constexpr uint16_t ResumedEventType = 0x8000;

namespace platform {

// Conventions of the platform's command line and paths.
char PathDelimiter();
bool IsPathDelimiter(char c);  // the delimiter, and on Windows "/" as well
bool FileNamesIgnoreCase();     // whether "A" and "a" name the same file
bool IsSwitchLeader(char c);
std::string_view UsageProgramName();  // the program as the usage line names it
std::string_view SwitchForms();       // how a switch is written, for the usage text
std::string_view ProgramFileName();   // the executable's file name without its folder; takes no memory

// Makes the process ready: the command line, limits, signals. Called once by main().
void StartProcess(int argc, char** argv);

// The parameters of the command line, counted up to the first empty one. ParamStr(0)
// is the program's own path, the full path of its executable (which the run never asks for).
int ParamCount();
std::string_view ParamStr(int index);

// The console window's title for the length of a run (Env::ShowConsoleTitle). While it
// exists Set shows a title of the run's; its end puts back the title shown before, and so
// does a signal that ends the process meanwhile. Silently does nothing where there is no
// console. One at a time.
class ConsoleTitle {
 public:
  virtual ~ConsoleTitle() = default;
  virtual void Set(std::string_view title) = 0;
};

// Where the answers to the program's questions come from, one event at a time.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Blocks until the next input event; false once the input has ended.
  virtual bool ReadInputEvent(TInputEvent& event) = 0;
};

// The keyboard of the console, or standard input where it is no terminal
// (Env::OpenKeyboard). While it exists, keys arrive one by one as they are pressed,
// without echo; its end puts the terminal back as it was. Keys typed ahead wait for the
// next question, unless they are discarded. A resumption after a stop comes as an event
// of ResumedEventType.
class Keyboard : public KeySource {
 public:
  // On a terminal or console, drops every key that arrived before now and not read yet,
  // so that the next event is a key pressed after this call. From a pipe or a file
  // nothing is dropped: there every byte answers a question.
  virtual void DiscardTypedAhead() = 0;
};

// Whether a call failed for the process's own lack of a resource (descriptors, memory),
// not for anything about the file it was made on.
bool IsOwnResourceShortage(ErrorCode code);
bool IsOutOfMemory(ErrorCode code);

// While one exists, the signals that end the process from outside (an interrupt, a
// hang-up, a termination) wait for this thread to take them, after it: threads started
// meanwhile never take them, and a step made under it is never cut in two. Not nested.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

class Env;
class FolderHandle;
class HoldingPlace;
class TakenEntry;

// A file opened for reading or writing, released when it goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an entry of an open folder read-only, never through a link and never waiting
  // on it (a FIFO or terminal put in a file's place reads as empty); other programs may
  // go on reading and writing it. The folder's Env opens it.
  Status OpenForReading(const FolderHandle& folder, EntryName name, const AccessName& access);
  // Opens a file the user named for reading, links followed; others may read it meanwhile.
  // A FIFO waits for its writer, and reads wait for data: the file is read to its real end.
  Status OpenNamedFile(const std::string& path);
  // Creates the file, or truncates an existing one, for writing (the system Env's
  // CreateForWriting). Where the platform has
  // links and FIFOs, only a regular file of one name is written: a link at the name, a
  // FIFO, a device or a file with a second hard link is refused with "File access denied"
  // and left as it was.
  Status CreateForWriting(const std::string& path);
  // Reads until size bytes are in or the file ends; tells how many arrived.
  Result<size_t> Read(void* buffer, size_t size);
  // Reads like Read, from offset bytes into the file, moving no position of the handle:
  // several threads may read one handle at once. A read that comes back short has met
  // the file's end, and asks no more. (A FIFO reads as empty.)
  Result<size_t> ReadAt(uint64_t offset, void* buffer, size_t size) const;
  // Reads like ReadAt what the page cache holds, without waiting for the disk: it may
  // be short (or 0) where the rest is not in memory yet, and the file has not ended
  // there. Where the system cannot tell, it reads as ReadAt does.
  Result<size_t> ReadCachedAt(uint64_t offset, void* buffer, size_t size) const;
  // The state of the file it holds open: its identity (device and inode, or volume serial
  // and file index), size, times and links.
  Result<FileStatus> Describe() const;
  // Where the byte at offset lies on its disk, as a key that sorts in the disk's order:
  // the physical address of its extent where the file system tells it (FIEMAP), else
  // the file's inode number (file index), which most file systems hand out in the order
  // of their places. For reading a spinning disk in one sweep; 0 where nothing is known.
  uint64_t DiskPlace(uint64_t offset) const;
  // Writes all of the bytes (files the system opened).
  Status Write(const void* data, size_t size);
  // Writes all of the parts' bytes, in their order, in one call where the system can.
  Status Write(std::span<const std::string_view> parts);
  // Makes the first size bytes of this file (opened by OpenForReading) share their
  // blocks with twin's, where its file system can share blocks of two files and finds
  // them equal, in one step each under its own locks: no race can make it share
  // different data, and the file keeps its identity, owner, mode and times. Where it is
  // refused for access, the same file is opened again for writing. Fails where the file
  // system cannot share blocks, or where any range differs (then ranges shared before
  // it hold the same bytes as ever).
  Status ShareBlocksWith(const FileHandle& twin, uint64_t size);
  Status Close();
  bool IsOpen() const { return handle_ != -1; }
  // The Env that opened it, whose machine it is on (the clock of its writer).
  Env& Owner() const { return *env_; }

  bool IsTerminal() const;
  // On a terminal, waits until the terminal has taken everything written to it.
  void WaitUntilShown() const;
  // The columns of the terminal it writes to; 80 where the terminal will not say.
  size_t TerminalWidth() const;

 private:
  friend class Env;
  FileHandle(intptr_t handle, bool owned, Env* env) : env_(env), handle_(handle), owned_(owned) {}
  Env* env_ = nullptr;  // what opened it
  intptr_t handle_ = -1;
  bool owned_ = true;
};

// An open folder. Its entries are reached through it, so no path is resolved again on
// the way: a folder swapped for a link or for another folder after it was opened is
// never gone through, and the depth of a tree never meets the length limit of a path.
// (Windows reaches them by name below the folder's path instead, which names this very
// folder for as long as it is held: it cannot be renamed or removed meanwhile.)
// An entry is named by its listed Name together with its Access. A folder opened from
// another belongs to the same Env.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder as the user named it, links followed.
  Status OpenNamed(Env& env, const std::string& path);
  // A real folder inside an open one; a link in its place is refused.
  Status OpenChild(const FolderHandle& parent, const std::string& name, const AccessName& access);
  // The folder that holds an open one.
  Status OpenParent(const FolderHandle& child);
  void Close();
  bool IsOpen() const { return handle_ != -1; }
  // All zero where the platform cannot tell it.
  FileIdentity Identity() const { return id_; }
  // Whether the file system that holds the folder keeps the identities of its files and
  // folders for as long as they exist. One that numbers a file anew each time the system
  // has let it go from its memory (FUSE, where most file systems leave the numbering to
  // the library: sshfs and others) does not: there no identity tells a file across a run.
  bool KeepsIdentities() const;

  // Every entry, "." and ".." included, in the platform's order, into entries[0, count)
  // (where it fails, those listed before); the vector's elements are reused so that
  // listing allocates little. Once per opening.
  Status List(std::vector<TSearchRec>& entries, size_t& count) const;

  // The entry's state now, without following a link; the failure when it cannot be told
  // (kFileNotFound when it is gone).
  Result<FileStatus> StatEntry(EntryName name, const AccessName& access) const;

 private:
  friend class Env;
  friend class FileHandle;
  friend class HoldingPlace;
  Env* env_ = nullptr;
  intptr_t handle_ = -1;                    // the open folder, in its Env's numbering
  [[no_unique_address]] FolderPath path_;  // where entries are reached by name below it
  FileIdentity id_;
};

// Where a folder's entries are taken out of other programs' reach while the checks made
// before their removal hold them, so that no rename, replacement or new file at their
// names can make the removal take anything else. On POSIX a private folder of the run
// inside the folder (mode 0700, so on the same file system), made when the place opens
// and removed when it closes, named so that a user who finds it knows whose it is and
// what it holds; a signal that ends the run removes it too. On Windows an entry is held
// by a handle with delete access instead, and the place is the folder alone. The place
// holds the folder itself, whatever becomes of the handle it was opened from.
class HoldingPlace {
 public:
  HoldingPlace() = default;
  ~HoldingPlace() { Close(); }
  HoldingPlace(const HoldingPlace&) = delete;
  HoldingPlace& operator=(const HoldingPlace&) = delete;

  Status Open(FolderHandle folder);
  // Removes the place; one that still holds an entry (one that could not be put back) is
  // left where the user finds it.
  void Close();
  bool IsOpen() const { return folder_.IsOpen(); }
  const FolderHandle& Folder() const { return folder_; }

 private:
  friend class Env;
  friend class TakenEntry;
  Env& Owner() const { return *folder_.env_; }
  FolderHandle folder_;
  intptr_t place_ = -1;  // the private folder, where the platform makes one
  bool keep_ = false;    // it holds an entry that could not be put back
};

// An entry taken into a holding place: until it is removed or put back, it is the file
// the checks look at, and no other program can change which file that is. Put back when
// it goes out of scope otherwise. One entry of a place is taken at a time, and signals
// that end the run wait while it is held.
class TakenEntry {
 public:
  TakenEntry() = default;
  ~TakenEntry();
  TakenEntry(const TakenEntry&) = delete;
  TakenEntry& operator=(const TakenEntry&) = delete;

  // Takes the entry of the place's folder; the failure when it cannot be taken
  // (kFileNotFound when the name holds nothing).
  Status Take(HoldingPlace& place, EntryName name, const AccessName& access);
  // The state of what was taken, without following a link.
  Result<FileStatus> Describe() const;
  // Opens what was taken for reading, as FileHandle::OpenForReading opens an entry.
  Status OpenForReading(FileHandle& file) const;
  // Removes it for good.
  Status Remove();
  // Makes a new link of the folder's entry beside the held one, where no other program
  // reaches it (on POSIX in the holding place, on Windows under a free name in the held
  // entry's folder), and tells what it reached. One at a time; until it is placed it is
  // taken away again when the entry is put back: removed while its file has another
  // link, else left beside the entry's name, so that no content is lost.
  Result<FileStatus> LinkBeside(const FolderHandle& folder, EntryName name, const AccessName& access);
  // Puts the link under the held entry's name, which the entry leaves for it, and then
  // removes the entry for good; where another entry has taken the name meanwhile, it
  // fails, and the entry is put back beside that one.
  Status ReplaceByLink();
  // Puts it back under its own name, or, where another entry has taken that name
  // meanwhile, under a free name beside it; where neither can be done it stays in the
  // holding place, which is then left for the user to find.
  void PutBack();

 private:
  friend class Env;
  HoldingPlace* place_ = nullptr;
  intptr_t handle_ = -1;  // the entry held open, where the platform holds it so
  bool linked_ = false;   // a link made by LinkBeside waits to be placed
  intptr_t link_ = -1;    // that link held open, where the platform holds it so
  std::string name_;
  [[no_unique_address]] AccessName access_;
};

// The machine as the run meets it, behind one interface (as LevelDB's Env): the file
// system of the walk, the comparison and the deletions, the run's own files, the clock,
// the processors and their load, the limits, the disks, and the terminal. SystemEnv() is
// the real one, which main() hands to the run; tests put an in-memory one in its place,
// or wrap the real one (EnvWrapper). Each file system call fills in or works on the
// handles above.
class Env {
 public:
  virtual ~Env() = default;

  // ---- the run's own files and the terminal ----
  // Creates the file, or truncates an existing one, for writing, as
  // FileHandle::CreateForWriting tells it (the report); fails as Status::Call::Open.
  virtual Result<FileHandle> CreateForWriting(const std::string& path) = 0;
  // Reads a text file the user named (a dirs list) as ReadWholeFile does: where it cannot
  // be opened, the failure is one of Status::Call::Open, else of Status::Call::Read.
  virtual Result<std::string> ReadWholeFile(const std::string& path, size_t limit) = 0;
  // The process's standard output and error, held for its whole life.
  virtual FileHandle StandardOutput() = 0;
  virtual FileHandle StandardError() = 0;
  // Writes all of the parts' bytes, in their order, to a file this Env opened for writing
  // (the report, standard output and error); called once a block or a few blocks, never
  // once a piece of text.
  virtual Status WriteFile(const FileHandle& file, std::span<const std::string_view> parts) = 0;
  // Whether the open file is a terminal or console, which the run draws on as it goes.
  virtual bool IsTerminal(const FileHandle& file) = 0;
  // On a terminal, waits until the terminal has taken everything written to it.
  virtual Status WaitUntilShown(const FileHandle& file) = 0;
  // The columns of the terminal the file writes to, as the terminal tells them (0 where
  // it tells none); a failure where it is no terminal.
  virtual Result<size_t> TerminalWidth(const FileHandle& file) = 0;
  // The keyboard for the run's questions, in the mode that takes keys one by one until
  // it is let go. One at a time.
  virtual std::unique_ptr<Keyboard> OpenKeyboard() = 0;
  // The console's title, taken for the run until it is let go. One at a time.
  virtual std::unique_ptr<ConsoleTitle> ShowConsoleTitle() = 0;

  // ---- the machine ----
  // A clock that only goes forward, in milliseconds; coarse, and cheap to ask often.
  virtual uint64_t MonotonicMilliseconds() = 0;
  // How many files and folders the process may hold open at once.
  virtual size_t DescriptorLimit() = 0;
  // The processors the process may run on.
  virtual unsigned ProcessorCount() = 0;
  // Whether some processor is free right now: nothing that could run waits for one.
  // Cheap enough to ask before every wait; the answer may be a few milliseconds old.
  // False where the load cannot be read without taking a descriptor the run's budget
  // counts on. Any thread may ask.
  virtual bool ProcessorsIdle() = 0;
  // Lets a thread that waits for the processor of this one run first; returns at once
  // where none waits.
  virtual void LetWaitingThreadsRun() = 0;
  // Whether the folder lies on a disk that really seeks (a spinning one); false where
  // unknown, and for the virtual disks of a virtual machine, which say they rotate
  // whatever backs them.
  virtual bool IsOnRotationalDisk(const std::string& path) = 0;

  // ---- the file system of the tree ----
  virtual Status OpenNamedFolder(const std::string& path, FolderHandle& folder) = 0;
  virtual Status OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName& access,
                                 FolderHandle& folder) = 0;
  virtual Status OpenParentFolder(const FolderHandle& child, FolderHandle& folder) = 0;
  virtual void CloseFolder(FolderHandle& folder) = 0;
  virtual Status ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) = 0;
  virtual bool KeepsIdentities(const FolderHandle& folder) = 0;
  virtual Result<FileStatus> StatEntry(const FolderHandle& folder, EntryName name, const AccessName& access) = 0;
  virtual Status OpenEntry(const FolderHandle& folder, EntryName name, const AccessName& access,
                           FileHandle& file) = 0;
  virtual Result<size_t> ReadFile(const FileHandle& file, void* buffer, size_t size) = 0;
  virtual Result<size_t> ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) = 0;
  virtual Result<size_t> ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) = 0;
  virtual Result<FileStatus> DescribeFile(const FileHandle& file) = 0;
  virtual uint64_t FileDiskPlace(const FileHandle& file, uint64_t offset) = 0;
  virtual Status CloseFile(intptr_t handle) = 0;
  virtual Status OpenHoldingPlace(HoldingPlace& place) = 0;  // its folder_ is open
  virtual void CloseHoldingPlace(HoldingPlace& place) = 0;
  virtual Status TakeEntry(HoldingPlace& place, TakenEntry& taken) = 0;  // name_, access_ set
  virtual Result<FileStatus> DescribeTaken(const TakenEntry& taken) = 0;
  virtual Status OpenTaken(const TakenEntry& taken, FileHandle& file) = 0;
  virtual Status RemoveTaken(TakenEntry& taken) = 0;
  virtual void PutBackTaken(TakenEntry& taken) = 0;
  virtual Result<FileStatus> LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                             const AccessName& access) = 0;
  // On success the entry is removed too; Linked cleared once the link has left the place.
  virtual Status PlaceLinkOfTaken(TakenEntry& taken) = 0;
  virtual void DropLinkOfTaken(TakenEntry& taken) = 0;
  virtual Status ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) = 0;

 protected:
  // What an Env keeps in the handles it opens.
  static intptr_t& Handle(FolderHandle& folder) { return folder.handle_; }
  static intptr_t Handle(const FolderHandle& folder) { return folder.handle_; }
  static FolderPath& Path(FolderHandle& folder) { return folder.path_; }
  static const FolderPath& Path(const FolderHandle& folder) { return folder.path_; }
  static FileIdentity& Identity(FolderHandle& folder) { return folder.id_; }
  static intptr_t Handle(const FileHandle& file) { return file.handle_; }
  static FolderHandle& Folder(HoldingPlace& place) { return place.folder_; }
  static intptr_t& Place(HoldingPlace& place) { return place.place_; }
  static bool& Keep(HoldingPlace& place) { return place.keep_; }
  static HoldingPlace& PlaceOf(const TakenEntry& taken) { return *taken.place_; }
  static intptr_t& Handle(TakenEntry& taken) { return taken.handle_; }
  static intptr_t Handle(const TakenEntry& taken) { return taken.handle_; }
  static intptr_t& Link(TakenEntry& taken) { return taken.link_; }
  // Set once a link is made, whatever the call that made it says next; cleared once it is
  // placed or taken away.
  static bool& Linked(TakenEntry& taken) { return taken.linked_; }
  static const std::string& Name(const TakenEntry& taken) { return taken.name_; }
  static const AccessName& Access(const TakenEntry& taken) { return taken.access_; }
  void Adopt(FileHandle& file, intptr_t handle) { file = FileHandle(handle, true, this); }
  // A handle the process holds for its whole life (standard output and error).
  void AdoptUnowned(FileHandle& file, intptr_t handle) { file = FileHandle(handle, false, this); }
  // A file another Env opened, from now on reached through this one (which forwards its
  // calls to that one, as EnvWrapper does).
  void TakeOver(FileHandle& file) { file.env_ = this; }
};

// The operating system's own, which main() hands to the run; nothing below the driver
// asks for it.
Env& SystemEnv();

// The code for a file larger than the program takes in.
ErrorCode FileTooLarge();

// Reads a text file the user named, to its end or to its first NUL, where the text ends
// (so a device of endless zeros reads as empty); text longer than limit fails with
// FileTooLarge. A failure to open it is told as one of Call::Open, any later one as one
// of Call::Read. The system Env's ReadWholeFile.
inline constexpr size_t kTextFileLimit = size_t(1) << 30;
Status ReadWholeFile(const std::string& path, std::string& contents, size_t limit = kTextFileLimit);

// What the systems' Envs share: the run's own files, made through FileHandle and
// ReadWholeFile, which each platform gives.
class PlatformEnv : public Env {
 public:
  Result<FileHandle> CreateForWriting(const std::string& path) override;
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override;
};

}  // namespace platform
}  // namespace twinspot
