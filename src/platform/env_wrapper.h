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
  // Only a reference is kept, so target must outlive the wrapper; the wrapper in turn must outlive
  // the handles it has claimed, since their closing comes back to it.
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& Target() const { return target_; }

  Result<FileHandle> CreateForWriting(const std::string& path) override {
    Result<FileHandle> created = target_.CreateForWriting(path);
    // Claimed in place, before the handle is moved out to the caller; a failed Result holds no
    // handle to claim.
    if (created.IsOk()) TakeOver(*created);
    return created;
  }
  // The wrapped Env opens and reads the file by itself, so a test that overrides ReadFile does not
  // see these reads: to change them it must override this call.
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override {
    return target_.ReadWholeFile(path, limit);
  }
  FileHandle StandardOutput() override { return Claimed(target_.StandardOutput()); }
  FileHandle StandardError() override { return Claimed(target_.StandardError()); }
  // The handle passed on still belongs to the wrapper. A wrapped Env has to work on it directly:
  // calling file.Write here would lead back to this method without end.
  Status WriteFile(const FileHandle& file, std::span<const std::string_view> parts) override {
    return target_.WriteFile(file, parts);
  }
  bool IsTerminal(const FileHandle& file) override { return target_.IsTerminal(file); }
  Status WaitUntilShown(const FileHandle& file) override { return target_.WaitUntilShown(file); }
  Result<size_t> TerminalWidth(const FileHandle& file) override { return target_.TerminalWidth(file); }
  // The keyboard and the title are handed on as the wrapped Env made them, with no claim; a test
  // that wants to act on their use returns objects of its own.
  std::unique_ptr<Keyboard> OpenKeyboard() override { return target_.OpenKeyboard(); }
  std::unique_ptr<ConsoleTitle> ShowConsoleTitle() override { return target_.ShowConsoleTitle(); }
  // An override changes the clock for callers of the wrapper, not for the wrapped Env, which goes
  // on using its own.
  uint64_t MonotonicMilliseconds() override { return target_.MonotonicMilliseconds(); }
  size_t DescriptorLimit() override { return target_.DescriptorLimit(); }
  unsigned ProcessorCount() override { return target_.ProcessorCount(); }
  bool ProcessorsIdle() override { return target_.ProcessorsIdle(); }
  void LetWaitingThreadsRun() override { target_.LetWaitingThreadsRun(); }
  bool IsOnRotationalDisk(const std::string& path) override { return target_.IsOnRotationalDisk(path); }

  // No claim is needed for folders: FolderHandle sets its env_ to the Env it calls before it makes
  // the call, here and for a child or a parent.
  Status OpenNamedFolder(const std::string& path, FolderHandle& folder) override {
    return target_.OpenNamedFolder(path, folder);
  }
  Status OpenChildFolder(const FolderHandle& parent, const std::string& name, const AccessName& access,
                         FolderHandle& folder) override {
    return target_.OpenChildFolder(parent, name, access, folder);
  }
  Status OpenParentFolder(const FolderHandle& child, FolderHandle& folder) override {
    return target_.OpenParentFolder(child, folder);
  }
  // The folder comes here with its handle still set; FolderHandle::Close resets it after this call
  // returns.
  void CloseFolder(FolderHandle& folder) override { target_.CloseFolder(folder); }
  Status ListFolder(const FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override {
    return target_.ListFolder(folder, entries, count);
  }
  bool KeepsIdentities(const FolderHandle& folder) override { return target_.KeepsIdentities(folder); }
  Result<FileStatus> StatEntry(const FolderHandle& folder, EntryName name, const AccessName& access) override {
    return target_.StatEntry(folder, name, access);
  }
  Status OpenEntry(const FolderHandle& folder, EntryName name, const AccessName& access, FileHandle& file) override {
    // The status is kept aside because the claim has to come between opening and returning. The
    // claim depends on whether the file is open, not on the status.
    const Status opened = target_.OpenEntry(folder, name, access, file);
    if (file.IsOpen()) TakeOver(file);
    return opened;
  }
  Result<size_t> ReadFile(const FileHandle& file, void* buffer, size_t size) override {
    return target_.ReadFile(file, buffer, size);
  }
  Result<size_t> ReadFileAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    return target_.ReadFileAt(file, offset, buffer, size);
  }
  Result<size_t> ReadFileCachedAt(const FileHandle& file, uint64_t offset, void* buffer, size_t size) override {
    return target_.ReadFileCachedAt(file, offset, buffer, size);
  }
  Result<FileStatus> DescribeFile(const FileHandle& file) override { return target_.DescribeFile(file); }
  uint64_t FileDiskPlace(const FileHandle& file, uint64_t offset) override {
    return target_.FileDiskPlace(file, offset);
  }
  // Gets the bare handle, since FileHandle::Close has already marked itself closed; whatever is
  // returned here is what the caller of Close is told.
  Status CloseFile(intptr_t handle) override { return target_.CloseFile(handle); }
  Status OpenHoldingPlace(HoldingPlace& place) override { return target_.OpenHoldingPlace(place); }
  void CloseHoldingPlace(HoldingPlace& place) override { target_.CloseHoldingPlace(place); }
  // Nothing is claimed for a taken entry: it remembers its place, and asks that place's owner for
  // each later step.
  Status TakeEntry(HoldingPlace& place, TakenEntry& taken) override { return target_.TakeEntry(place, taken); }
  Result<FileStatus> DescribeTaken(const TakenEntry& taken) override { return target_.DescribeTaken(taken); }
  Status OpenTaken(const TakenEntry& taken, FileHandle& file) override {
    const Status opened = target_.OpenTaken(taken, file);
    // As in OpenEntry, an open file is claimed so that its reads and its close pass through the
    // wrapper.
    if (file.IsOpen()) TakeOver(file);
    return opened;
  }
  Status RemoveTaken(TakenEntry& taken) override { return target_.RemoveTaken(taken); }
  void PutBackTaken(TakenEntry& taken) override { target_.PutBackTaken(taken); }
  Result<FileStatus> LinkBesideTaken(TakenEntry& taken, const FolderHandle& folder, EntryName name,
                                     const AccessName& access) override {
    return target_.LinkBesideTaken(taken, folder, name, access);
  }
  Status PlaceLinkOfTaken(TakenEntry& taken) override { return target_.PlaceLinkOfTaken(taken); }
  void DropLinkOfTaken(TakenEntry& taken) override { target_.DropLinkOfTaken(taken); }
  Status ShareBlocks(const FileHandle& twin, FileHandle& file, uint64_t size) override {
    // On return, file may hold another handle than the one passed in, so an earlier claim on it
    // cannot be relied on.
    const Status shared = target_.ShareBlocks(twin, file, size);
    // The wrapped Env may have opened the file anew to share its blocks.
    if (file.IsOpen()) TakeOver(file);
    return shared;
  }

 private:
  // Takes the handle by value because TakeOver needs an object to change, and the results of the
  // calls above are temporaries. The claim survives the return, as a move carries env_ along.
  FileHandle Claimed(FileHandle file) {
    TakeOver(file);
    return file;
  }
  Env& target_;
};

}  // namespace twinspot::platform
