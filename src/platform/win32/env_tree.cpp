// The Win32 Env's file system of the tree. Names reach the file system in UTF-16 and
// everything shown or reported is their ANSI text; folders are held open while their
// entries are reached by name below them.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/win32_env.h"

namespace twinspot::platform {

void AppendWide(std::wstring& out, std::string_view ansi) {
  if (ansi.empty()) return;
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  const size_t start = out.size();
  out.resize(start + size_t(length));
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), out.data() + start, length);
}

namespace {

uint64_t SizeValue(DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; }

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

}  // namespace

Status Win32Env::OpenNamedFolder(const std::string& path, FolderHandle& folder) {
  std::wstring typed;
  AppendWide(typed, path);
  return OpenFolder(LiteralPath(typed), false, Handle(folder), Identity(folder), Path(folder));
}

Status Win32Env::OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName& access,
                                 FolderHandle& folder) {
  // Only a held parent still has the path it was opened by.
  if (!parent.IsOpen()) return Win32Failure(ERROR_INVALID_HANDLE);
  std::wstring wide = Path(parent).Wide;
  AppendEntryName(wide, name, access);
  return OpenFolder(std::move(wide), true, Handle(folder), Identity(folder), Path(folder));
}

Status Win32Env::OpenParentFolder(const FolderHandle& child, FolderHandle& folder) {
  if (!child.IsOpen()) return Win32Failure(ERROR_INVALID_HANDLE);
  // The child's path is its parent's path and one more name; whoever asked checks that
  // the folder found there is the one expected.
  std::wstring wide = Path(child).Wide;
  const size_t last = wide.size() < 2 ? std::wstring::npos : wide.find_last_of(L"\\/", wide.size() - 2);
  if (last == std::wstring::npos) return Win32Failure(ERROR_PATH_NOT_FOUND);
  wide.resize(last + 1);
  return OpenFolder(std::move(wide), false, Handle(folder), Identity(folder), Path(folder));
}

void Win32Env::CloseFolder(FolderHandle& folder) { CloseHandle(HANDLE(Handle(folder))); }

Status Win32Env::ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) {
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
bool Win32Env::KeepsIdentities(const FolderHandle&) { return true; }

Result<FileStatus> Win32Env::StatEntry(const FolderHandle& folder, EntryName name, const AccessName& access) {
  // Backup semantics open folders too; the reparse-point flag looks at a link, not through it.
  const ScopedHandle handle(CreateFileW(EntryPath(Path(folder), name.view(), access), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
  if (!handle.IsValid()) return LastError();
  return DescribeHandle(handle.Get());
}

Status Win32Env::OpenEntry(const FolderHandle& folder, EntryName name, const AccessName& access, FileHandle& file) {
  const HANDLE handle =
      CreateFileW(EntryPath(Path(folder), name.view(), access), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  Adopt(file, intptr_t(handle));
  return Status::Ok();
}

Result<size_t> Win32Env::ReadFile(const FileHandle& file, void* buffer, size_t size) {
  return ReadAll(HANDLE(Handle(file)), buffer, size);
}

Result<size_t> Win32Env::ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) {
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
    got += n;
    // Fewer bytes than asked for only where the file ends.
    if (n < wanted) break;
  }
  return got;
}

// Windows has no read that answers only from the cache without waiting: a plain read.
Result<size_t> Win32Env::ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) {
  return ReadFileAt(file, offset, buffer, size);
}

Result<FileStatus> Win32Env::DescribeFile(const FileHandle& file) { return DescribeHandle(HANDLE(Handle(file))); }

// The file index: NTFS hands them out in about the order of the files' places.
uint64_t Win32Env::FileDiskPlace(const FileHandle& file, uint64_t) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(HANDLE(Handle(file)), &info) ? IdentityOf(info).Inode : 0;
}

Status Win32Env::CloseFile(intptr_t handle) { return CloseHandle(HANDLE(handle)) ? Status::Ok() : LastError(); }

// The folder's path is all a place needs: an entry is held by a handle of its own.
Status Win32Env::OpenHoldingPlace(HoldingPlace&) { return Status::Ok(); }
void Win32Env::CloseHoldingPlace(HoldingPlace&) {}

Status Win32Env::TakeEntry(HoldingPlace& place, TakenEntry& taken) {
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

Result<FileStatus> Win32Env::DescribeTaken(const TakenEntry& taken) { return DescribeHandle(HANDLE(Handle(taken))); }

Status Win32Env::OpenTaken(const TakenEntry& taken, FileHandle& file) {
  const HANDLE handle = ReOpenFile(HANDLE(Handle(taken)), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  Adopt(file, intptr_t(handle));
  return Status::Ok();
}

Status Win32Env::RemoveTaken(TakenEntry& taken) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(HANDLE(Handle(taken)), FileDispositionInfo, &disposition, sizeof disposition))
    return LastError();
  CloseHandle(HANDLE(Handle(taken)));
  Handle(taken) = -1;
  return Status::Ok();
}

void Win32Env::PutBackTaken(TakenEntry& taken) {
  CloseHandle(HANDLE(Handle(taken)));
  Handle(taken) = -1;
}

Result<FileStatus> Win32Env::LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                             const AccessName& access) {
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

Status Win32Env::PlaceLinkOfTaken(TakenEntry& taken) {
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

void Win32Env::DropLinkOfTaken(TakenEntry& taken) {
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

Status Win32Env::ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) {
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

std::wstring Win32Env::BesideTaken(const TakenEntry& taken, std::wstring_view suffix) {
  std::wstring path = Path(Folder(PlaceOf(taken))).Wide;
  AppendEntryName(path, Name(taken), Access(taken));
  path += suffix;
  return path;
}

}  // namespace twinspot::platform
