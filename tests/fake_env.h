// An in-memory file system for unit tests: folders listed in the order their entries
// were made, files with contents, identities, times and link counts, and a record of
// every deletion. Changes made between the calls of the code under test stand for
// other programs at work; faults (a call that fails, a limit on open handles) and a
// hook run before every call stand for a system that fails or changes under the call.
// Several threads may call it at once.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "status_testing.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"

namespace twinspot::testing {

// The calls of the code under test, as faults and the hook name them: one for each
// call of the platform's Env (the positional and the plain read are both ReadFile; a
// read of what the page cache holds is ReadCached; a holding place's closing is none),
// and within a listing the look at each file by its name (as POSIX stats each name it
// lists), ListedEntry: a listing that fails there tells the entry as one gone since it was
// listed.
enum class FakeCall : uint8_t {
  OpenNamedFolder,
  OpenChildFolder,
  OpenParentFolder,
  ListFolder,
  StatEntry,
  OpenEntry,
  ReadFile,
  ReadCached,
  DescribeFile,
  ListedEntry,
  OpenHoldingPlace,
  TakeEntry,
  DescribeTaken,
  OpenTaken,
  RemoveTaken,
  PutBack,
  LinkBesideTaken,
  PlaceLink,
  ShareBlocks,
};

// What the system says of a handle that is not open (EBADF).
inline constexpr ErrorCode kClosedHandle = kRawErrorBase + 9;

class FakeEnv final : public platform::Env {
 public:
  FakeEnv();

  // Paths are relative to the root, which OpenNamedFolder knows as "/" (and a folder
  // below it as "/path"); folders on the way are made as needed.
  void AddFile(const std::string& path, const std::string& contents) EXCLUDES(mutex_);
  // A second name for the file at existing.
  void AddLink(const std::string& existing, const std::string& path) EXCLUDES(mutex_);
  // New bytes in place: the change time always moves, the modification time unless
  // it is put back.
  void Rewrite(const std::string& path, const std::string& contents, bool timeBack) EXCLUDES(mutex_);
  // Another file under the same name.
  void Replace(const std::string& path, const std::string& contents) EXCLUDES(mutex_);
  // Another file under the same name, of the size and times of the one it replaces
  // (contents of that size): only its identity tells it.
  void ReplaceKeepingLooks(const std::string& path, const std::string& contents) EXCLUDES(mutex_);
  void Remove(const std::string& path) EXCLUDES(mutex_);
  // The entry under another name, as a rename makes it: a folder keeps its identity and
  // its entries, and handles open on it follow it.
  void Move(const std::string& from, const std::string& to) EXCLUDES(mutex_);
  // Whose the file is and its rights.
  void SetOwner(const std::string& path, uint32_t owner, uint32_t group, uint32_t mode) EXCLUDES(mutex_);
  // The state of the entry at path, as StatEntry tells it.
  FileStatus Status(const std::string& path) const EXCLUDES(mutex_);
  // Gives the file at path the identity of the one at other, as one file met through
  // two paths (a bind mount) would have.
  void SameIdentityAs(const std::string& path, const std::string& other) EXCLUDES(mutex_);
  // The entries at the two paths trade places, in one step (renameat2 RENAME_EXCHANGE).
  void Exchange(const std::string& path, const std::string& other) EXCLUDES(mutex_);
  // A file system that does not keep identities (FUSE numbering its nodes itself), and
  // the system letting go of what it holds in memory there: every file and folder not
  // held open gets a new identity, as such a file system gives them when they are met
  // again.
  void ForgetIdentities() EXCLUDES(mutex_);
  void DropCaches() EXCLUDES(mutex_);

  // The nth call of the kind from now on (1: the next one) fails with error.
  void FailCall(FakeCall call, uint64_t nth, ErrorCode error) EXCLUDES(mutex_);
  // Every read of the file at path that would deliver a byte of [from, to) fails with
  // error, as a disk's bad sectors do (a read of what the page cache holds gets nothing
  // there).
  void FailReads(const std::string& path, uint64_t from, uint64_t to, ErrorCode error) EXCLUDES(mutex_);
  // Files and folders open at once, together, as a descriptor limit counts them: an
  // open beyond limit fails with kTooManyOpenFiles.
  void LimitOpenHandles(size_t limit) EXCLUDES(mutex_);
  // The most handles that were open at once, and how many are open now.
  size_t PeakOpenHandles() const EXCLUDES(mutex_);
  size_t OpenHandles() const EXCLUDES(mutex_);
  // Whether the page cache holds every file (the default) or none: then a read of what
  // it holds gets nothing, and the reading has to wait for the disk.
  void SetCached(bool cached) EXCLUDES(mutex_);
  // The calls made through a handle that was closed (or never open), in order; each
  // failed with kClosedHandle.
  std::vector<FakeCall> ClosedHandleUses() const EXCLUDES(mutex_);
  // Called before each call of the code under test, on the thread that makes it and
  // with no lock held, so that it may change the tree; with threads at work it must be
  // safe to call from several at once. Set before the calls begin.
  std::function<void(FakeCall call)> BeforeCall;
  // Likewise before and after each positional read, with the offset it reads from.
  std::function<void(uint64_t offset)> BeforeReadAt, AfterReadAt;

  // Every entry removed, as "folder/name" (the name of the folder it was taken from).
  // Read once the calls are over.
  std::vector<std::string> Deletions;
  // Every name made a link of another file, as "folder/name"; and the files whose blocks
  // were shared with another's, by inode. Read once the calls are over.
  std::vector<std::string> Links;
  std::vector<uint64_t> SharedBlocks;
  // The entries the folder at path holds now, by name, in order ("" for the root);
  // holding places included.
  std::vector<std::string> Entries(const std::string& path) const EXCLUDES(mutex_);

  // The machine around the tree, as a test sets it: a clock that moves only when told,
  // the limit and processors it names, keys it gives. The fake holds no written file: the
  // report's creation fails with kFileAccessDenied, and standard output and error are the
  // process's own.
  void SetClock(uint64_t milliseconds) EXCLUDES(mutex_);
  void SetDescriptorLimit(size_t limit) EXCLUDES(mutex_);
  void SetProcessors(unsigned count, bool idle) EXCLUDES(mutex_);
  void SetRotationalDisk(bool rotational) EXCLUDES(mutex_);
  // The keys the next keyboard gives, in order; then its input ends.
  void SetKeys(const std::string& keys) EXCLUDES(mutex_);
  // Every title the run showed, in order.
  std::vector<std::string> Titles() const EXCLUDES(mutex_);

  Result<platform::FileHandle> CreateForWriting(const std::string& path) override;
  // The contents of the file at path, to its first NUL (Status::Call::Open where none is).
  Result<std::string> ReadWholeFile(const std::string& path, size_t limit) override;
  platform::FileHandle StandardOutput() override;
  platform::FileHandle StandardError() override;
  // Its own files are all read-only, and none is a terminal.
  twinspot::Status WriteFile(const platform::FileHandle&, std::span<const std::string_view>) override {
    return twinspot::Status::Failed(kFileAccessDenied);
  }
  bool IsTerminal(const platform::FileHandle&) override { return false; }
  twinspot::Status WaitUntilShown(const platform::FileHandle&) override { return twinspot::Status::Ok(); }
  Result<size_t> TerminalWidth(const platform::FileHandle&) override {
    return twinspot::Status::Failed(kFileAccessDenied);
  }
  std::unique_ptr<platform::Keyboard> OpenKeyboard() override;
  std::unique_ptr<platform::ConsoleTitle> ShowConsoleTitle() override;
  uint64_t MonotonicMilliseconds() override EXCLUDES(mutex_);
  size_t DescriptorLimit() override EXCLUDES(mutex_);
  unsigned ProcessorCount() override EXCLUDES(mutex_);
  bool ProcessorsIdle() override EXCLUDES(mutex_);
  void LetWaitingThreadsRun() override {}
  bool IsOnRotationalDisk(const std::string& path) override EXCLUDES(mutex_);

  twinspot::Status OpenNamedFolder(const std::string& path, platform::FolderHandle& folder) override;
  twinspot::Status OpenChildFolder(const platform::FolderHandle& parent, const std::string& name,
                         const platform::AccessName& access, platform::FolderHandle& folder) override;
  twinspot::Status OpenParentFolder(const platform::FolderHandle& child, platform::FolderHandle& folder) override;
  void CloseFolder(platform::FolderHandle& folder) override;
  twinspot::Status ListFolder(const platform::FolderHandle& folder, std::vector<TSearchRec>& entries,
                              size_t& count) override;
  bool KeepsIdentities(const platform::FolderHandle& folder) override;
  Result<FileStatus> StatEntry(const platform::FolderHandle& folder, EntryName entry,
                               const platform::AccessName& access) override;
  twinspot::Status OpenEntry(const platform::FolderHandle& folder, EntryName entry, const platform::AccessName& access,
                   platform::FileHandle& file) override;
  Result<size_t> ReadFile(const platform::FileHandle& file, void* buffer, size_t size) override;
  Result<size_t> ReadFileAt(const platform::FileHandle& file, uint64_t offset, void* buffer, size_t size) override;
  Result<size_t> ReadFileCachedAt(const platform::FileHandle& file, uint64_t offset, void* buffer,
                                  size_t size) override;
  Result<FileStatus> DescribeFile(const platform::FileHandle& file) override;
  // The inode, as a file system that tells no extents gives it.
  uint64_t FileDiskPlace(const platform::FileHandle& file, uint64_t offset) override;
  twinspot::Status CloseFile(intptr_t handle) override;
  // A holding place is a folder in the folder, as on POSIX.
  twinspot::Status OpenHoldingPlace(platform::HoldingPlace& place) override;
  void CloseHoldingPlace(platform::HoldingPlace& place) override;
  twinspot::Status TakeEntry(platform::HoldingPlace& place, platform::TakenEntry& taken) override;
  Result<FileStatus> DescribeTaken(const platform::TakenEntry& taken) override;
  twinspot::Status OpenTaken(const platform::TakenEntry& taken, platform::FileHandle& file) override;
  twinspot::Status RemoveTaken(platform::TakenEntry& taken) override;
  void PutBackTaken(platform::TakenEntry& taken) override;
  Result<FileStatus> LinkBesideTaken(platform::TakenEntry& taken, const platform::FolderHandle& folder,
                                     EntryName name, const platform::AccessName& access) override;
  twinspot::Status PlaceLinkOfTaken(platform::TakenEntry& taken) override;
  void DropLinkOfTaken(platform::TakenEntry& taken) override;
  // Shares them where the contents are equal, as a file system that shares blocks does;
  // a file system that cannot share them is told by a fault.
  twinspot::Status ShareBlocks(const platform::FileHandle& twin, platform::FileHandle& file, uint64_t size) override;
  static constexpr const char* kHoldingPlaceName = ".twinspot-deleting";
  static constexpr const char* kLinkName = ".twinspot-link";
  // What a file system says of ranges that differ.
  static constexpr ErrorCode kRangesDiffer = kRawErrorBase + 84;

 private:
  struct Node {
    bool folder = false;
    uint32_t parent = 0;
    std::string name;  // of a folder, for the deletion record and ".."
    std::vector<std::pair<std::string, uint32_t>> entries;
    std::string contents;
    FileIdentity id;
    int64_t time = 0, changeTime = 0;
    uint64_t links = 1;
    uint32_t owner = 0, group = 0, mode = 0644;
  };
  // One opening of a node; its index is the handle, never given out again.
  struct Opening {
    uint32_t node;
    bool open = true;
    size_t offset = 0;  // of a file's plain reads
  };
  struct Fault {
    FakeCall call;
    uint64_t at;  // the call's number
    ErrorCode error;
  };
  struct BadRange {
    uint32_t node;
    uint64_t begin, end;
    ErrorCode error;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  // The hook, then the call counted; the failure the call is made to meet, if any.
  twinspot::Status Begin(FakeCall call) EXCLUDES(mutex_);
  uint32_t NewNode(bool folder) REQUIRES(mutex_);
  uint32_t FolderOf(const std::string& path, std::string& name) REQUIRES(mutex_);  // makes the folders
  void Unlink(uint32_t folder, const std::string& name) REQUIRES(mutex_);
  uint32_t Find(uint32_t folder, const std::string& name) const REQUIRES(mutex_);
  static FileStatus StatusOf(const Node& node) {
    return FileStatus{!node.folder, node.id,    node.contents.size(), node.time, node.changeTime, node.links,
                      node.owner,   node.group, node.mode};
  }
  uint32_t FindPath(const std::string& path) const REQUIRES(mutex_);
  // The node a handle holds open, or kNone (recorded) when it is not open.
  uint32_t NodeOf(intptr_t handle, const std::vector<Opening>& openings, FakeCall call) REQUIRES(mutex_);
  uint32_t NodeOf(const platform::FolderHandle& folder, FakeCall call) REQUIRES(mutex_) {
    return NodeOf(Handle(folder), folders_, call);
  }
  // A new opening of node in openings, or kTooManyOpenFiles.
  twinspot::Status Open(uint32_t node, std::vector<Opening>& openings, intptr_t& handle) REQUIRES(mutex_);
  twinspot::Status OpenFolder(uint32_t node, platform::FolderHandle& folder) REQUIRES(mutex_);
  void Close(std::vector<Opening>& openings, intptr_t handle) REQUIRES(mutex_);
  // The bytes read, or the failure of a bad range they fall in (nothing then delivered).
  Result<size_t> Read(uint32_t node, uint64_t offset, void* buffer, size_t size) const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::deque<Node> nodes_ GUARDED_BY(mutex_);
  std::vector<Opening> folders_ GUARDED_BY(mutex_);
  std::vector<Opening> files_ GUARDED_BY(mutex_);
  int64_t clock_ GUARDED_BY(mutex_) = 1000;
  // The entry's name in the place's folder, or a free one beside it; false where none is free.
  bool MoveOut(uint32_t from, const std::string& name, uint32_t to, const std::string& as, bool tryAs) REQUIRES(mutex_);
  std::array<uint64_t, size_t(FakeCall::ShareBlocks) + 1> calls_ GUARDED_BY(mutex_) = {};  // so far, per kind
  std::vector<Fault> faults_ GUARDED_BY(mutex_);
  std::vector<BadRange> badRanges_ GUARDED_BY(mutex_);
  size_t openLimit_ GUARDED_BY(mutex_) = SIZE_MAX;
  size_t open_ GUARDED_BY(mutex_) = 0;
  size_t peakOpen_ GUARDED_BY(mutex_) = 0;
  bool cached_ GUARDED_BY(mutex_) = true;
  bool keepsIdentities_ GUARDED_BY(mutex_) = true;
  uint64_t nextInode_ GUARDED_BY(mutex_) = 0;  // past every node's, once identities are forgotten
  std::vector<FakeCall> closedUses_ GUARDED_BY(mutex_);
  uint64_t now_ GUARDED_BY(mutex_) = 0;  // the machine's clock
  size_t descriptorLimit_ GUARDED_BY(mutex_) = 1024;
  unsigned processors_ GUARDED_BY(mutex_) = 1;
  bool idle_ GUARDED_BY(mutex_) = false;
  bool rotational_ GUARDED_BY(mutex_) = false;
  std::string keys_ GUARDED_BY(mutex_);
  std::shared_ptr<std::vector<std::string>> titles_ GUARDED_BY(mutex_) = std::make_shared<std::vector<std::string>>();
};

// Keys for the console, one event after another, then the end of input.
class FakeKeys final : public platform::KeySource {
 public:
  explicit FakeKeys(std::vector<TInputEvent> events) : events_(std::move(events)) {}
  bool ReadInputEvent(TInputEvent& event) override;

 private:
  std::vector<TInputEvent> events_;
  size_t next_ = 0;
};

}  // namespace twinspot::testing
