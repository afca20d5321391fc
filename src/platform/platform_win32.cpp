// The Win32 console side of the platform seam. Names reach the file system in UTF-16
// and everything shown or reported is their ANSI text; folders are held open while
// their entries are reached by name below them.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <memory>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/win32/error_table.h"

namespace twinspot {
namespace platform {

static_assert(kWin32FileNotFound == ERROR_FILE_NOT_FOUND && kWin32PathNotFound == ERROR_PATH_NOT_FOUND &&
              kWin32TooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES && kWin32AccessDenied == ERROR_ACCESS_DENIED &&
              kWin32InvalidDrive == ERROR_INVALID_DRIVE && kWin32WriteProtect == ERROR_WRITE_PROTECT &&
              kWin32SharingViolation == ERROR_SHARING_VIOLATION && kWin32LockViolation == ERROR_LOCK_VIOLATION &&
              kWin32HandleDiskFull == ERROR_HANDLE_DISK_FULL &&
              kWin32NetworkAccessDenied == ERROR_NETWORK_ACCESS_DENIED && kWin32DiskFull == ERROR_DISK_FULL &&
              kWin32InvalidName == ERROR_INVALID_NAME && kWin32BadPathname == ERROR_BAD_PATHNAME &&
              kWin32Busy == ERROR_BUSY && kWin32FilenameExcedRange == ERROR_FILENAME_EXCED_RANGE &&
              kWin32Directory == ERROR_DIRECTORY && kWin32UserMappedFile == ERROR_USER_MAPPED_FILE &&
              kWin32PrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD &&
              kWin32NoSystemResources == ERROR_NO_SYSTEM_RESOURCES &&
              kWin32CantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);

namespace {

std::vector<std::string> gParams;
std::string gProgramPath;

// The failure of an OS call, told as the run tells it.
Status Win32Failure(DWORD error) { return Status::Failed(TranslateWin32Error(error)); }
// creating: as TranslateWin32Error takes it.
Status LastError(bool creating = false) { return Status::Failed(TranslateWin32Error(GetLastError(), creating)); }

uint64_t SizeValue(DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; }

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, SizeValue(info.nFileIndexHigh, info.nFileIndexLow)};
}

// What StatEntry and DescribeFile tell of an open handle.
Result<FileStatus> DescribeHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
    return LastError();
  FileStatus status;
  status.IsRegularFile = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  status.Id = IdentityOf(info);
  status.Size = SizeValue(info.nFileSizeHigh, info.nFileSizeLow);
  status.Time = times.LastWriteTime.QuadPart;
  status.ChangeTime = times.ChangeTime.QuadPart;
  status.LinkCount = info.nNumberOfLinks;
  // The attributes a file's links share, as POSIX links share a mode; owner and group stay
  // 0, as every link shares the file's rights too.
  status.Mode = info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return status;
}

// The command line, and with it every name the user types, is ANSI text.
void AppendWide(std::wstring& out, std::string_view ansi) {
  if (ansi.empty()) return;
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  const size_t start = out.size();
  out.resize(start + size_t(length));
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), out.data() + start, length);
}

// The ANSI text of a name, as the system converts it: the best fit for a character the
// code page lacks, or "?".
void AssignAnsi(std::string& out, std::wstring_view wide) {
  out.clear();
  if (wide.empty()) return;
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  out.resize(size_t(size));
  WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), out.data(), size, nullptr, nullptr);
}

void AppendEntryName(std::wstring& out, std::string_view name, const AccessName& access) {
  if (access.Wide.empty()) AppendWide(out, name);
  else out.append(access.Wide);
}

// The folder's full path in its literal form ("\\?\C:\...", "\\?\UNC\server\share\..."):
// every name below it is then taken as it is, a trailing dot or blank included, and the
// path may outgrow MAX_PATH, so each entry the listing gives can be reached by its name.
std::wstring LiteralPath(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

// An entry's full path, in one buffer a thread reuses for the whole run: the comparing
// workers open files at the same time.
const wchar_t* EntryPath(const FolderPath& folder, std::string_view name, const AccessName& access) {
  thread_local std::wstring path;
  path.assign(folder.Wide);
  AppendEntryName(path, name, access);
  return path.c_str();
}

// A handle closed when it goes out of scope, unless released to an owner of its own.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (IsValid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// Opens a folder and takes its identity and its path, with the delimiter; nothing stays
// open on failure. The handle asks for listing, a data access, without FILE_SHARE_DELETE:
// while it is open nobody can rename or remove the folder (a rename needs delete
// access), and NTFS refuses to rename a folder anything below is open in, so the
// folder's path keeps naming it. (An attribute-only handle would not count in the
// sharing check.) A folder that is being renamed at that moment fails to open, as a
// vanished one does.
Status OpenFolder(std::wstring path, bool refuseLinks, intptr_t& handle, FileIdentity& id, FolderPath& kept) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  ScopedHandle opened(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!opened.IsValid()) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.Get(), &info)) return LastError();
  // A junction, a link or a mount point in a child's place is refused, as O_NOFOLLOW does.
  const bool refused = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                       (refuseLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  if (refused) return Win32Failure(ERROR_PATH_NOT_FOUND);
  handle = intptr_t(opened.Release());
  id = IdentityOf(info);
  if (path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  kept.Wide = std::move(path);
  return Status::Ok();
}

// One entry as listed: its ANSI name, the UTF-16 name where that does not lead back to
// it, its kind, and for a file its size, times and identity.
void DescribeEntry(const FILE_ID_BOTH_DIR_INFO& info, uint64_t volume, TSearchRec& entry, std::wstring& roundTrip) {
  const std::wstring_view name(info.FileName, info.FileNameLength / sizeof(wchar_t));
  AssignAnsi(entry.Name, name);
  roundTrip.clear();
  AppendWide(roundTrip, entry.Name);
  if (roundTrip == name) entry.Access.Wide.clear();
  else entry.Access.Wide.assign(name);
  entry.Size = 0;
  entry.Time = 0;
  entry.ChangeTime = 0;
  entry.Id = FileIdentity{};
  if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Junctions, links and mount points are neither listed nor entered: the walk ends.
    entry.Kind = EntryKind::Other;
  } else if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.Kind = EntryKind::Directory;
  } else {
    entry.Kind = EntryKind::File;
    entry.Size = uint64_t(info.EndOfFile.QuadPart);
    entry.Time = info.LastWriteTime.QuadPart;
    entry.ChangeTime = info.ChangeTime.QuadPart;
    // 0 and all ones: an index the file system could not give.
    const uint64_t index = uint64_t(info.FileId.QuadPart);
    if (index != 0 && index != ~0ull) entry.Id = FileIdentity{volume, index};
  }
}

}  // namespace

char PathDelimiter() { return '\\'; }
bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }
bool FileNamesIgnoreCase() { return true; }
bool IsSwitchLeader(char c) { return c == '/' || c == '-'; }
std::string_view UsageProgramName() { return "Twinspot.Exe"; }
std::string_view SwitchForms() { return "/XX or -XX"; }
std::string_view ProgramFileName() { return "Twinspot.exe"; }

void StartProcess(int, char**) {
  gParams = SplitCommandLine(GetCommandLineA());
  // The executable's full path, whatever the command line calls it.
  gProgramPath.resize(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, gProgramPath.data(), DWORD(gProgramPath.size()));
    if (length < gProgramPath.size()) {
      gProgramPath.resize(length);
      break;
    }
    gProgramPath.resize(gProgramPath.size() * 2);
  }
}

// Windows sets no limit of open files that a process could ask for (the C runtime's
// limit concerns its own descriptors, which are not used here): only the 2^24 handles a
// process may hold at most, and the kernel memory each open file takes. The figure is the
// one the POSIX build gets on a usual Linux, whose hard limit (raised to at start) systemd
// sets at 524288: both builds share out the same budget, far within what a process may hold.
namespace {

constexpr size_t kDescriptorLimit = size_t(1) << 19;

unsigned AllowedProcessors() {
  // The processors this process may run on (a job or "start /affinity" may allow fewer
  // than the machine has). A process whose threads span processor groups has no mask.
  DWORD_PTR allowed = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) && allowed != 0)
    return unsigned(std::popcount(allowed));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

int ParamCount() { return int(gParams.size()); }

std::string_view ParamStr(int index) {
  if (index == 0) return gProgramPath;
  if (index < 1 || index > ParamCount()) return {};
  return gParams[size_t(index - 1)];
}

namespace {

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

bool IsOwnResourceShortage(ErrorCode code) { return code == kTooManyOpenFiles || IsOutOfMemory(code); }
// ERROR_NOT_ENOUGH_MEMORY and ERROR_OUTOFMEMORY.
bool IsOutOfMemory(ErrorCode code) { return code == kRawErrorBase + 8 || code == kRawErrorBase + 14; }

// A taken entry is only a handle, which the end of the process closes, leaving the entry
// where it was: no step needs the ending events held.
EndingSignalsHeld::EndingSignalsHeld() = default;
EndingSignalsHeld::~EndingSignalsHeld() = default;

// ---- files and folders ----

namespace {

Result<size_t> ReadAll(HANDLE handle, void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    DWORD n = 0;
    const DWORD wanted = DWORD(std::min<size_t>(size - got, 1u << 30));
    if (!::ReadFile(handle, static_cast<char*>(buffer) + got, wanted, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer is gone: the end
      return LastError();
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Block cloning, as Windows documents it; the MinGW-w64 headers lack it.
constexpr DWORD kSupportsBlockRefcounting = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
constexpr DWORD kDuplicateExtentsToFile =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS);  // FSCTL_DUPLICATE_EXTENTS_TO_FILE
struct DuplicateExtentsData {  // DUPLICATE_EXTENTS_DATA
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};

// The size of the clusters of the volume that holds the file; 0 where it cannot be told.
uint64_t ClusterSize(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return 0;
    if (length < path.size()) break;
    path.resize(length + 1);
  }
  std::wstring root(path.size(), L'\0');
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetVolumePathNameW(path.c_str(), root.data(), DWORD(root.size())) ||
      !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return 0;
  return uint64_t(sectorsPerCluster) * bytesPerSector;
}

// Renames the file a handle with delete access holds, never over another entry.
bool RenameByHandle(HANDLE handle, const std::wstring& path) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), info->FileName);
  return SetFileInformationByHandle(handle, FileRenameInfo, info, DWORD(buffer.size())) != 0;
}

// Whether two files hold the same size bytes: the failure of a read, or of bytes that
// differ, where they do not.
Status CompareWhole(HANDLE a, HANDLE b, uint64_t size) {
  constexpr DWORD kBlock = 64 * 1024;
  std::vector<char> blocks(2 * kBlock);
  for (uint64_t at = 0; at < size; at += kBlock) {
    DWORD got[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      OVERLAPPED where{};
      where.Offset = DWORD(at);
      where.OffsetHigh = DWORD(at >> 32);
      if (!::ReadFile(k == 0 ? a : b, blocks.data() + k * kBlock, kBlock, &got[k], &where) &&
          GetLastError() != ERROR_HANDLE_EOF)
        return LastError();
    }
    const DWORD wanted = DWORD(std::min<uint64_t>(kBlock, size - at));
    if (got[0] < wanted || got[1] < wanted || std::memcmp(blocks.data(), blocks.data() + kBlock, wanted) != 0)
      return Win32Failure(ERROR_INVALID_DATA);
  }
  return Status::Ok();
}

class Win32Env final : public Env {
 public:
  Result<FileHandle> CreateForWriting(const std::string& path) override {
    FileHandle file;
    if (const Status created = file.CreateForWriting(path); !created.IsOk()) return created.At(Status::Call::Open);
    return file;
  }
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override {
    std::string contents;
    if (const Status read = platform::ReadWholeFile(path, contents, limit); !read.IsOk()) return read;
    return contents;
  }
  FileHandle StandardOutput() override { return Adopted(GetStdHandle(STD_OUTPUT_HANDLE), false); }
  FileHandle StandardError() override { return Adopted(GetStdHandle(STD_ERROR_HANDLE), false); }
  std::unique_ptr<Keyboard> OpenKeyboard() override { return std::make_unique<KeyboardSession>(); }
  std::unique_ptr<ConsoleTitle> ShowConsoleTitle() override { return std::make_unique<WindowTitle>(); }
  uint64_t MonotonicMilliseconds() override { return GetTickCount64(); }
  size_t DescriptorLimit() override { return kDescriptorLimit; }
  unsigned ProcessorCount() override { return AllowedProcessors(); }
  // Without a cheap count of the threads that wait for a processor: taken as free.
  bool ProcessorsIdle() override { return true; }
  void LetWaitingThreadsRun() override { SwitchToThread(); }
  bool IsOnRotationalDisk(const std::string& path) override;

  Status OpenNamedFolder(const std::string& path, FolderHandle& folder) override {
    std::wstring typed;
    AppendWide(typed, path);
    return OpenFolder(LiteralPath(typed), false, Handle(folder), Identity(folder), Path(folder));
  }

  Status OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName& access,
                         FolderHandle& folder) override {
    // Only a held parent still has the path it was opened by.
    if (!parent.IsOpen()) return Win32Failure(ERROR_INVALID_HANDLE);
    std::wstring wide = Path(parent).Wide;
    AppendEntryName(wide, name, access);
    return OpenFolder(std::move(wide), true, Handle(folder), Identity(folder), Path(folder));
  }

  Status OpenParentFolder(const FolderHandle& child, FolderHandle& folder) override {
    if (!child.IsOpen()) return Win32Failure(ERROR_INVALID_HANDLE);
    // The child's path is its parent's path and one more name; whoever asked checks that
    // the folder found there is the one expected.
    std::wstring wide = Path(child).Wide;
    const size_t last = wide.size() < 2 ? std::wstring::npos : wide.find_last_of(L"\\/", wide.size() - 2);
    if (last == std::wstring::npos) return Win32Failure(ERROR_PATH_NOT_FOUND);
    wide.resize(last + 1);
    return OpenFolder(std::move(wide), false, Handle(folder), Identity(folder), Path(folder));
  }

  void CloseFolder(FolderHandle& folder) override { CloseHandle(HANDLE(Handle(folder))); }

  Status ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override {
    count = 0;
    // Listed through the open handle itself, as POSIX lists a descriptor; unlike
    // FindFirstFile, the listing tells each file's change time and file index.
    alignas(8) char buffer[32768];
    std::wstring roundTrip;
    for (;;) {
      if (!GetFileInformationByHandleEx(HANDLE(Handle(folder)), FileIdBothDirectoryInfo, buffer, sizeof buffer)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return Status::Ok();
        return Win32Failure(error);
      }
      for (size_t at = 0;;) {
        const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
        if (count == entries.size()) entries.emplace_back();
        DescribeEntry(info, folder.Identity().Device, entries[count++], roundTrip);
        if (info.NextEntryOffset == 0) break;
        at += info.NextEntryOffset;
      }
    }
  }

  // A volume's file indices stay while the file exists.
  bool KeepsIdentities(const FolderHandle&) override { return true; }

  Result<FileStatus> StatEntry(const FolderHandle& folder, EntryName name, const AccessName& access) override {
    // Backup semantics open folders too; the reparse-point flag looks at a link, not through it.
    const ScopedHandle handle(CreateFileW(EntryPath(Path(folder), name.view(), access), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!handle.IsValid()) return LastError();
    return DescribeHandle(handle.Get());
  }

  Status OpenEntry(const FolderHandle& folder, EntryName name, const AccessName& access, FileHandle& file) override {
    const HANDLE handle =
        CreateFileW(EntryPath(Path(folder), name.view(), access), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    Adopt(file, intptr_t(handle));
    return Status::Ok();
  }

  Result<size_t> ReadFile(const FileHandle& file, void* buffer, size_t size) override {
    return ReadAll(HANDLE(Handle(file)), buffer, size);
  }

  Result<size_t> ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    size_t got = 0;
    while (got < size) {
      // An offset of its own for every call: the handle's position is not used, so
      // threads may read one handle at once.
      OVERLAPPED at{};
      at.Offset = DWORD(offset + got);
      at.OffsetHigh = DWORD((offset + got) >> 32);
      DWORD n = 0;
      const DWORD wanted = DWORD(std::min<size_t>(size - got, 1u << 30));
      if (!::ReadFile(HANDLE(Handle(file)), static_cast<char*>(buffer) + got, wanted, &n, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
        return Win32Failure(error);
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  // Windows has no read that answers only from the cache without waiting: a plain read.
  Result<size_t> ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    return ReadFileAt(file, offset, buffer, size);
  }

  Result<FileStatus> DescribeFile(const FileHandle& file) override { return DescribeHandle(HANDLE(Handle(file))); }

  // The file index: NTFS hands them out in about the order of the files' places.
  uint64_t FileDiskPlace(const FileHandle& file, uint64_t) override {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(HANDLE(Handle(file)), &info) ? IdentityOf(info).Inode : 0;
  }

  Status CloseFile(intptr_t handle) override { return CloseHandle(HANDLE(handle)) ? Status::Ok() : LastError(); }

  // The folder's path is all a place needs: an entry is held by a handle of its own.
  Status OpenHoldingPlace(HoldingPlace&) override { return Status::Ok(); }
  void CloseHoldingPlace(HoldingPlace&) override {}

  Status TakeEntry(HoldingPlace& place, TakenEntry& taken) override {
    // Delete access, shared with no other deleter: while it is held, nobody can rename,
    // replace or delete the entry. The reparse-point flag holds a link itself, not what
    // it points to.
    const HANDLE handle = CreateFileW(EntryPath(Path(Folder(place)), Name(taken), Access(taken)),
                                      DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    Handle(taken) = intptr_t(handle);
    return Status::Ok();
  }

  Result<FileStatus> DescribeTaken(const TakenEntry& taken) override { return DescribeHandle(HANDLE(Handle(taken))); }

  Status OpenTaken(const TakenEntry& taken, FileHandle& file) override {
    const HANDLE handle = ReOpenFile(HANDLE(Handle(taken)), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    Adopt(file, intptr_t(handle));
    return Status::Ok();
  }

  Status RemoveTaken(TakenEntry& taken) override {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(HANDLE(Handle(taken)), FileDispositionInfo, &disposition, sizeof disposition))
      return LastError();
    CloseHandle(HANDLE(Handle(taken)));
    Handle(taken) = -1;
    return Status::Ok();
  }

  void PutBackTaken(TakenEntry& taken) override {
    CloseHandle(HANDLE(Handle(taken)));
    Handle(taken) = -1;
  }

  Result<FileStatus> LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                     const AccessName& access) override {
    const std::wstring link = BesideTaken(taken, L".twinspot-link");
    if (!CreateHardLinkW(link.c_str(), EntryPath(Path(folder), name.view(), access), nullptr)) return LastError();
    // Held as the entry is, so that it is the link checked that is renamed or removed.
    const HANDLE handle = CreateFileW(link.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const Status error = LastError();
      DeleteFileW(link.c_str());
      return error;
    }
    Link(taken) = intptr_t(handle);
    Linked(taken) = true;
    return DescribeHandle(handle);
  }

  Status PlaceLinkOfTaken(TakenEntry& taken) override {
    // The entry leaves its name by its own handle, for the link to take it by its own:
    // neither rename replaces anything, and the entry is removed only once the link stands.
    const std::wstring name = BesideTaken(taken, L""), aside = BesideTaken(taken, L".twinspot-kept");
    if (!RenameByHandle(HANDLE(Handle(taken)), aside)) return LastError();
    if (!RenameByHandle(HANDLE(Link(taken)), name)) {
      const Status error = LastError();
      RenameByHandle(HANDLE(Handle(taken)), name);
      return error;
    }
    CloseHandle(HANDLE(Link(taken)));
    Link(taken) = -1;
    Linked(taken) = false;
    return RemoveTaken(taken);
  }

  void DropLinkOfTaken(TakenEntry& taken) override {
    const HANDLE link = HANDLE(Link(taken));
    const Result<FileStatus> status = DescribeHandle(link);
    // Removed while its file has another name; else left beside the entry's, not lost.
    if (status.IsOk() && status->LinkCount > 1) {
      FILE_DISPOSITION_INFO disposition = {TRUE};
      SetFileInformationByHandle(link, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(link);
    Link(taken) = -1;
    Linked(taken) = false;
  }

  Status ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) override {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(HANDLE(Handle(file)), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
      return LastError();
    if ((flags & kSupportsBlockRefcounting) == 0) return Win32Failure(ERROR_NOT_SUPPORTED);
    // The volume clones blocks without comparing them: both files are kept from every
    // writer (the opening fails where one holds them), and compared, before the clone.
    const ScopedHandle from(ReOpenFile(HANDLE(Handle(twin)), GENERIC_READ, FILE_SHARE_READ, 0));
    const ScopedHandle to(ReOpenFile(HANDLE(Handle(file)), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0));
    if (!from.IsValid() || !to.IsValid()) return LastError();
    if (const Status compared = CompareWhole(from.Get(), to.Get(), size); !compared.IsOk()) return compared;
    const uint64_t cluster = ClusterSize(to.Get());
    if (cluster == 0) return LastError();
    // Nothing done through this handle moves the file's access and write times.
    FILETIME untouched = {0xFFFFFFFF, 0xFFFFFFFF};
    if (!SetFileTime(to.Get(), nullptr, &untouched, &untouched)) return LastError();
    constexpr uint64_t kStep = uint64_t(16) << 20;
    for (uint64_t at = 0; at < size; at += kStep) {
      // Whole clusters only; the last one may reach past the end.
      const uint64_t length = std::min(kStep, (size - at + cluster - 1) / cluster * cluster);
      DuplicateExtentsData request{};
      request.FileHandle = from.Get();
      request.SourceFileOffset.QuadPart = LONGLONG(at);
      request.TargetFileOffset.QuadPart = LONGLONG(at);
      request.ByteCount.QuadPart = LONGLONG(length);
      DWORD returned = 0;
      if (!DeviceIoControl(to.Get(), kDuplicateExtentsToFile, &request, sizeof request, nullptr, 0, &returned,
                           nullptr))
        return LastError();
    }
    return Status::Ok();
  }

  // For the files the system opens by name.
  FileHandle Adopted(HANDLE handle, bool owned) {
    FileHandle file;
    if (owned) Adopt(file, intptr_t(handle));
    else AdoptUnowned(file, intptr_t(handle));
    return file;
  }

 private:
  // The full path of the taken entry's name with the suffix, in its folder.
  static std::wstring BesideTaken(const TakenEntry& taken, std::wstring_view suffix) {
    std::wstring path = Path(Folder(PlaceOf(taken))).Wide;
    AppendEntryName(path, Name(taken), Access(taken));
    path += suffix;
    return path;
  }
};

Win32Env gSystem;

}  // namespace

Env& SystemEnv() { return gSystem; }

Status FileHandle::OpenNamedFile(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *this = gSystem.Adopted(handle, true);
  return Status::Ok();
}

Status FileHandle::CreateForWriting(const std::string& path) {
  // Whoever can write the folder may have planted a link, a device or a second hard link
  // at the name: nothing but a file of ours is written. FILE_FLAG_OPEN_REPARSE_POINT opens
  // a link or junction itself, not what it points to; a folder cannot be opened without
  // FILE_FLAG_BACKUP_SEMANTICS (access denied). OPEN_ALWAYS leaves an existing file as it
  // is: it is truncated once it is known to be a plain file of one name.
  ScopedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsValid()) return LastError(true);
  // Asked of the file alone: GetFileInformationByHandle would ask its volume too, for a
  // serial this check has no use for.
  FILE_STANDARD_INFO standard;
  FILE_ATTRIBUTE_TAG_INFO attributes;
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return Win32Failure(ERROR_ACCESS_DENIED);
  if (!GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &attributes, sizeof attributes))
    return LastError();
  if ((attributes.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || standard.NumberOfLinks != 1)
    return Win32Failure(ERROR_ACCESS_DENIED);
  if (!SetEndOfFile(file.Get())) return LastError();
  *this = gSystem.Adopted(file.Release(), true);
  return Status::Ok();
}

ErrorCode FileTooLarge() { return TranslateWin32Error(ERROR_FILE_TOO_LARGE); }

Status FileHandle::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const DWORD wanted = DWORD(std::min<size_t>(size - done, 1u << 30));
    if (!WriteFile(HANDLE(handle_), static_cast<const char*>(data) + done, wanted, &n, nullptr)) return LastError();
    done += n;
  }
  return Status::Ok();
}

bool FileHandle::IsTerminal() const { return handle_ != -1 && IsConsole(HANDLE(handle_)); }

// WriteConsole returns once the console shows the text.
void FileHandle::WaitUntilShown() const {}

size_t FileHandle::TerminalWidth() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(HANDLE(handle_), &info) || info.dwSize.X <= 0) return 80;
  return size_t(info.dwSize.X);
}

bool Win32Env::IsOnRotationalDisk(const std::string& path) {
  // The volume that holds the folder (a volume mounted in a folder of another counts as
  // its own), by its own name, "\\?\Volume{...}\"; without the last backslash that names
  // the volume's device, which answers the query without any access of its own.
  std::wstring wide;
  AppendWide(wide, path);
  const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring mountPoint(std::max<size_t>(full, MAX_PATH) + 1, L'\0');
  wchar_t volume[64];
  if (full == 0 || !GetVolumePathNameW(wide.c_str(), mountPoint.data(), DWORD(mountPoint.size())) ||
      !GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), volume, DWORD(std::size(volume))))
    return false;
  volume[wcslen(volume) - 1] = L'\0';
  const ScopedHandle device(
      CreateFileW(volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device.IsValid()) return false;
  // Where the disk does not tell (a volume over several disks, a driver without the
  // query), it is taken as one that does not seek.
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
  DWORD got = 0;
  return DeviceIoControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty, sizeof penalty,
                         &got, nullptr) &&
         got >= sizeof penalty && penalty.IncursSeekPenalty;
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

}  // namespace platform
}  // namespace twinspot
