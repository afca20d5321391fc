// The Win32 Env's own files: the report's file opened, standard output
// and error.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/win32/win32_env.h"

namespace twinspot::platform {

namespace {

Win32Env gSystem;

}  // namespace

Env& SystemEnv() { return gSystem; }

FileHandle Win32Env::StandardOutput() { return Adopted(GetStdHandle(STD_OUTPUT_HANDLE), false); }
FileHandle Win32Env::StandardError() { return Adopted(GetStdHandle(STD_ERROR_HANDLE), false); }

Status Win32Env::WriteFile(const FileHandle& file, std::span<const std::string_view> parts) {
  for (const std::string_view part : parts) {
    for (size_t done = 0; done < part.size();) {
      DWORD n = 0;
      const DWORD wanted = DWORD(std::min<size_t>(part.size() - done, 1u << 30));
      if (!::WriteFile(HANDLE(Handle(file)), part.data() + done, wanted, &n, nullptr)) return LastError();
      done += n;
    }
  }
  return Status::Ok();
}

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

}  // namespace twinspot::platform
