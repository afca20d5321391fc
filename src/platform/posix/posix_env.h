// The system's Env on POSIX, declared once for the files that implement it by job:
// env_tree.cpp (the tree's folders and files, the holding place), env_own_files.cpp (the
// run's own files and standard output), machine.cpp (limits, processors, load, clock,
// disks) and terminal.cpp (the terminal, its title and its keys).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace twinspot::platform {

// How many files and folders the process may hold open (1024 where it cannot tell).
size_t OpenFilesLimit();
// Opens what the load is read through, once at the start (StartProcess).
void OpenMachineLoad();

class PosixEnv final : public PlatformEnv {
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
  Status OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName&,
                         FolderHandle& folder) override;
  Status OpenParentFolder(const FolderHandle& child, FolderHandle& folder) override;
  void CloseFolder(FolderHandle& folder) override;
  Status ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override;
  bool KeepsIdentities(const FolderHandle& folder) override;
  Result<FileStatus> StatEntry(const FolderHandle& folder, EntryName name, const AccessName&) override;
  Status OpenEntry(const FolderHandle& folder, EntryName name, const AccessName&, FileHandle& file) override;
  Result<size_t> ReadFile(const FileHandle& file, void* buffer, size_t size) override;
  Result<size_t> ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override;
  Result<size_t> ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override;
  Result<FileStatus> DescribeFile(const FileHandle& file) override;
  uint64_t FileDiskPlace(const FileHandle& file, uint64_t offset) override;
  Status CloseFile(intptr_t handle) override;
  Status OpenHoldingPlace(HoldingPlace& place) override;
  void CloseHoldingPlace(HoldingPlace& place) override;
  Status TakeEntry(HoldingPlace& place, TakenEntry& taken) override;
  Result<FileStatus> DescribeTaken(const TakenEntry& taken) override;
  Status OpenTaken(const TakenEntry& taken, FileHandle& file) override;
  Status RemoveTaken(TakenEntry& taken) override;
  void PutBackTaken(TakenEntry& taken) override;
  Result<FileStatus> LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                     const AccessName&) override;
  Status PlaceLinkOfTaken(TakenEntry& taken) override;
  void DropLinkOfTaken(TakenEntry& taken) override;
  Status ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) override;

  // For the files the system opens by name.
  FileHandle Adopted(int fd, bool owned) {
    FileHandle file;
    if (owned) Adopt(file, fd);
    else AdoptUnowned(file, fd);
    return file;
  }

 private:
  // The very file the handle holds, through the process's own view of its descriptors,
  // which names no path.
  Status ReopenForWriting(FileHandle& file);
  Status OpenEntryAt(int folder, const char* name, FileHandle& file);

  std::atomic<bool> nowaitRefused_{false};  // the kernel or file system refuses RWF_NOWAIT
  sigset_t maskBeforeTaken_;  // of the thread that took the entry held now
};

}  // namespace twinspot::platform
