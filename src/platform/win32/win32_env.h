// The system's Env on Win32, declared once for the files that implement it by job:
// env_tree.cpp (the tree's folders and files), env_own_files.cpp (the run's own files and
// standard output), machine.cpp (limits, processors, clock, disks) and terminal.cpp (the
// console, its title and its keys); with what they share of handles and errors.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/error_table.h"

namespace twinspot::platform {

// The failure of an OS call, told as the run tells it.
inline Status Win32Failure(DWORD error) { return Status::Failed(TranslateWin32Error(error)); }
// creating: as TranslateWin32Error takes it.
inline Status LastError(bool creating = false) {
  return Status::Failed(TranslateWin32Error(GetLastError(), creating));
}

// The command line, and with it every name the user types, is ANSI text.
void AppendWide(std::wstring& out, std::string_view ansi);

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

class Win32Env final : public PlatformEnv {
 public:
  FileHandle StandardOutput() override;
  FileHandle StandardError() override;
  Status WriteFile(const FileHandle& file, std::span<const std::string_view> parts) override;
  bool IsTerminal(const FileHandle& file) override;
  Status WaitUntilShown(const FileHandle& file) override;
  Result<size_t> TerminalWidth(const FileHandle& file) override;
  std::unique_ptr<Keyboard> OpenKeyboard() override;
  std::unique_ptr<ConsoleTitle> ShowConsoleTitle() override;
  uint64_t MonotonicMilliseconds() override;
  size_t DescriptorLimit() override;
  unsigned ProcessorCount() override;
  bool ProcessorsIdle() override;
  void LetWaitingThreadsRun() override;
  bool IsOnRotationalDisk(const std::string& path) override;

  Status OpenNamedFolder(const std::string& path, FolderHandle& folder) override;
  Status OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName& access,
                         FolderHandle& folder) override;
  Status OpenParentFolder(const FolderHandle& child, FolderHandle& folder) override;
  void CloseFolder(FolderHandle& folder) override;
  Status ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override;
  bool KeepsIdentities(const FolderHandle&) override;
  Result<FileStatus> StatEntry(const FolderHandle& folder, EntryName name, const AccessName& access) override;
  Status OpenEntry(const FolderHandle& folder, EntryName name, const AccessName& access, FileHandle& file) override;
  Result<size_t> ReadFile(const FileHandle& file, void* buffer, size_t size) override;
  Result<size_t> ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override;
  Result<size_t> ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override;
  Result<FileStatus> DescribeFile(const FileHandle& file) override;
  uint64_t FileDiskPlace(const FileHandle& file, uint64_t) override;
  Status CloseFile(intptr_t handle) override;
  Status OpenHoldingPlace(HoldingPlace&) override;
  void CloseHoldingPlace(HoldingPlace&) override;
  Status TakeEntry(HoldingPlace& place, TakenEntry& taken) override;
  Result<FileStatus> DescribeTaken(const TakenEntry& taken) override;
  Status OpenTaken(const TakenEntry& taken, FileHandle& file) override;
  Status RemoveTaken(TakenEntry& taken) override;
  void PutBackTaken(TakenEntry& taken) override;
  Result<FileStatus> LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                     const AccessName& access) override;
  Status PlaceLinkOfTaken(TakenEntry& taken) override;
  void DropLinkOfTaken(TakenEntry& taken) override;
  Status ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) override;

  // For the files the system opens by name.
  FileHandle Adopted(HANDLE handle, bool owned) {
    FileHandle file;
    if (owned) Adopt(file, intptr_t(handle));
    else AdoptUnowned(file, intptr_t(handle));
    return file;
  }

 private:
  // The full path of the taken entry's name with the suffix, in its folder.
  static std::wstring BesideTaken(const TakenEntry& taken, std::wstring_view suffix);
};

}  // namespace twinspot::platform
