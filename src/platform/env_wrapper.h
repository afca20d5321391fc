// An Env that forwards every call to another (LevelDB's EnvWrapper): a test's Env
// overrides the calls it changes and leaves the rest to the real one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace twinspot::platform {

// Handles opened through the wrapper stay the wrapper's: every later call on them (a
// read, a listing, a close) comes to it too, and from it to the wrapped Env.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& Target() const { return target_; }

  Result<FileHandle> CreateForWriting(const std::string& path) override {
    Result<FileHandle> created = target_.CreateForWriting(path);
    if (created.IsOk()) TakeOver(*created);
    return created;
  }
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override {
    return target_.ReadWholeFile(path, limit);
  }
  FileHandle StandardOutput() override { return Claimed(target_.StandardOutput()); }
  FileHandle StandardError() override { return Claimed(target_.StandardError()); }
  std::unique_ptr<Keyboard> OpenKeyboard() override { return target_.OpenKeyboard(); }
  std::unique_ptr<ConsoleTitle> ShowConsoleTitle() override { return target_.ShowConsoleTitle(); }
  uint64_t MonotonicMilliseconds() override { return target_.MonotonicMilliseconds(); }
  size_t DescriptorLimit() override { return target_.DescriptorLimit(); }
  unsigned ProcessorCount() override { return target_.ProcessorCount(); }
  bool ProcessorsIdle() override { return target_.ProcessorsIdle(); }
  void LetWaitingThreadsRun() override { target_.LetWaitingThreadsRun(); }
  bool IsOnRotationalDisk(const std::string& path) override { return target_.IsOnRotationalDisk(path); }

  ErrorCode OpenNamedFolder(const std::string& path, FolderHandle& folder) override {
    return target_.OpenNamedFolder(path, folder);
  }
  ErrorCode OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName& access,
                            FolderHandle& folder) override {
    return target_.OpenChildFolder(parent, name, access, folder);
  }
  ErrorCode OpenParentFolder(const FolderHandle& child, FolderHandle& folder) override {
    return target_.OpenParentFolder(child, folder);
  }
  void CloseFolder(FolderHandle& folder) override { target_.CloseFolder(folder); }
  ErrorCode ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override {
    return target_.ListFolder(folder, entries, count);
  }
  bool KeepsIdentities(const FolderHandle& folder) override { return target_.KeepsIdentities(folder); }
  ErrorCode StatEntry(const FolderHandle& folder, EntryName name, const AccessName& access,
                      FileStatus& status) override {
    return target_.StatEntry(folder, name, access, status);
  }
  ErrorCode OpenEntry(const FolderHandle& folder, EntryName name, const AccessName& access,
                      FileHandle& file) override {
    const ErrorCode error = target_.OpenEntry(folder, name, access, file);
    if (file.IsOpen()) TakeOver(file);
    return error;
  }
  ErrorCode ReadFile(const FileHandle& file, void* buffer, size_t size, size_t& got) override {
    return target_.ReadFile(file, buffer, size, got);
  }
  ErrorCode ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size, size_t& got) override {
    return target_.ReadFileAt(file, offset, buffer, size, got);
  }
  ErrorCode ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size,
                             size_t& got) override {
    return target_.ReadFileCachedAt(file, offset, buffer, size, got);
  }
  ErrorCode DescribeFile(const FileHandle& file, FileStatus& status) override {
    return target_.DescribeFile(file, status);
  }
  uint64_t FileDiskPlace(const FileHandle& file, uint64_t offset) override {
    return target_.FileDiskPlace(file, offset);
  }
  ErrorCode CloseFile(intptr_t handle) override { return target_.CloseFile(handle); }
  ErrorCode OpenHoldingPlace(HoldingPlace& place) override { return target_.OpenHoldingPlace(place); }
  void CloseHoldingPlace(HoldingPlace& place) override { target_.CloseHoldingPlace(place); }
  ErrorCode TakeEntry(HoldingPlace& place, TakenEntry& taken) override { return target_.TakeEntry(place, taken); }
  ErrorCode DescribeTaken(const TakenEntry& taken, FileStatus& status) override {
    return target_.DescribeTaken(taken, status);
  }
  ErrorCode OpenTaken(const TakenEntry& taken, FileHandle& file) override {
    const ErrorCode error = target_.OpenTaken(taken, file);
    if (file.IsOpen()) TakeOver(file);
    return error;
  }
  ErrorCode RemoveTaken(TakenEntry& taken) override { return target_.RemoveTaken(taken); }
  void PutBackTaken(TakenEntry& taken) override { target_.PutBackTaken(taken); }
  ErrorCode LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name, const AccessName& access,
                            FileStatus& linked) override {
    return target_.LinkBesideTaken(taken, folder, name, access, linked);
  }
  ErrorCode PlaceLinkOfTaken(TakenEntry& taken) override { return target_.PlaceLinkOfTaken(taken); }
  void DropLinkOfTaken(TakenEntry& taken) override { target_.DropLinkOfTaken(taken); }
  ErrorCode ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) override {
    const ErrorCode error = target_.ShareBlocks(twin, file, size);
    // The wrapped Env may have opened the file anew to share its blocks.
    if (file.IsOpen()) TakeOver(file);
    return error;
  }

 private:
  FileHandle Claimed(FileHandle file) {
    TakeOver(file);
    return file;
  }
  Env& target_;
};

}  // namespace twinspot::platform
