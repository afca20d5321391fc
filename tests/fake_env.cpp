/*
 * Plays file system, clock, keyboard and console title in memory, so that a test can change files
 * or make calls fail at a chosen moment. Files and folders are nodes known by their index in
 * nodes_; folder entries map names to indexes, and handles are indexes into folders_ or files_. A
 * call that can be made to fail passes Begin first and locks mutex_ after it. Deleting and linking
 * go through a holding place: OpenHoldingPlace, TakeEntry, then RemoveTaken, PlaceLinkOfTaken or
 * PutBackTaken, then CloseHoldingPlace. Unlinked nodes stay in nodes_, so open handles go on
 * reading them.
 */
#include "fake_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace twinspot::testing {

// The first node made is the root, index 0, where FolderOf, FindPath and OpenNamedFolder start
// their walk.
FakeEnv::FakeEnv() {
  MutexLock lock(mutex_);
  NewNode(true);
}

// Callers hold mutex_ and keep the index returned. The inode number is the index plus one, so the
// root gets 1. Each node starts with a fresh tick of clock_ as both of its times, so two new nodes
// never look equally old.
uint32_t FakeEnv::NewNode(bool folder) {
  nodes_.emplace_back();
  Node& node = nodes_.back();
  node.folder = folder;
  node.id = FileIdentity{7, nodes_.size()};
  node.time = node.changeTime = ++clock_;
  return uint32_t(nodes_.size() - 1);
}

// Looks through the entries in listing order, so the first one of that name wins. A file has no
// entries and gives kNone.
uint32_t FakeEnv::Find(uint32_t folder, const std::string& name) const {
  for (const auto& [entry, node] : nodes_[folder].entries)
    if (entry == name) return node;
  return kNone;
}

// Makes the folders missing on the way, as mkdir -p does: "a/b/c.txt" gives the index of b and
// sets name to "c.txt". Paths start at the root without a slash; a leading one would stand for a
// folder with an empty name.
uint32_t FakeEnv::FolderOf(const std::string& path, std::string& name) {
  uint32_t folder = 0;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string part = path.substr(start, slash - start);
    uint32_t next = Find(folder, part);
    if (next == kNone) {
      next = NewNode(true);
      // Parent and name are kept on the folder's node as well as in the entry: OpenParentFolder
      // goes up by the one, and the records of deletions and links use the other.
      nodes_[next].parent = folder;
      nodes_[next].name = part;
      nodes_[folder].entries.emplace_back(part, next);
    }
    folder = next;
  }
  name = path.substr(start);
  return folder;
}

// Unlike FolderOf it makes nothing, and gives kNone at the first part not found. An empty path or
// a trailing slash looks for an empty name, so the root cannot be reached this way.
uint32_t FakeEnv::FindPath(const std::string& path) const {
  uint32_t node = 0;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    node = Find(node, path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (node == kNone || slash == std::string::npos) return node;
    start = slash + 1;
  }
}

// Takes away the name alone. The node stays, and its link count is left to the caller, since a
// move unlinks too without losing a link.
void FakeEnv::Unlink(uint32_t folder, const std::string& name) {
  auto& entries = nodes_[folder].entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; }),
                entries.end());
}

void FakeEnv::AddFile(const std::string& path, const std::string& contents) {
  MutexLock lock(mutex_);
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  // Made after FolderOf, so new folders get the lower inode numbers: in a fresh tree, adding "a/b"
  // gives the root 1, a 2 and b 3.
  const uint32_t file = NewNode(false);
  nodes_[file].contents = contents;
  nodes_[folder].entries.emplace_back(name, file);
}

// A hard link: both names lead to one node, so contents, times and identity are shared. The
// existing path must be there.
void FakeEnv::AddLink(const std::string& existing, const std::string& path) {
  MutexLock lock(mutex_);
  const uint32_t file = FindPath(existing);
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  nodes_[folder].entries.emplace_back(name, file);
  ++nodes_[file].links;
  // A new link moves the change time but not the time of the contents, as on a real file system.
  nodes_[file].changeTime = ++clock_;
}

// Changes the node in place, so its other links and handles already open see the new contents too.
void FakeEnv::Rewrite(const std::string& path, const std::string& contents, bool timeBack) {
  MutexLock lock(mutex_);
  Node& file = nodes_[FindPath(path)];
  file.contents = contents;
  file.changeTime = ++clock_;
  // With timeBack the file keeps its earlier time, as after a program that sets it back; the
  // change time has still moved and gives the rewrite away.
  if (!timeBack) file.time = file.changeTime;
}

// Puts a new node under the old name, at the same place in the listing. A handle opened before
// goes on reading the old contents, which sets this apart from Rewrite.
void FakeEnv::Replace(const std::string& path, const std::string& contents) {
  MutexLock lock(mutex_);
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  const uint32_t file = NewNode(false);
  nodes_[file].contents = contents;
  for (auto& entry : nodes_[folder].entries)
    if (entry.first == name) entry.second = file;
}

void FakeEnv::ReplaceKeepingLooks(const std::string& path, const std::string& contents) {
  MutexLock lock(mutex_);
  std::string name;
  const uint32_t folder = FolderOf(path, name), was = Find(folder, name);
  // A different size would show in the status, and a missing file would leave nothing to replace;
  // stopping here keeps such a test from passing without having tested anything.
  if (was == kNone || nodes_[was].contents.size() != contents.size()) std::abort();  // the test's own mistake
  const uint32_t file = NewNode(false);
  nodes_[file].contents = contents;
  // With size and both times equal, the identity from NewNode is what still tells the new file
  // from the old.
  nodes_[file].time = nodes_[was].time;
  nodes_[file].changeTime = nodes_[was].changeTime;
  for (auto& entry : nodes_[folder].entries)
    if (entry.first == name) entry.second = file;
}

void FakeEnv::Remove(const std::string& path) {
  MutexLock lock(mutex_);
  std::string name;
  // The node is looked up before Unlink, since its name no longer leads to it afterwards. A name
  // that is not there removes nothing.
  const uint32_t folder = FolderOf(path, name), node = Find(folder, name);
  if (node != kNone && !nodes_[node].folder) --nodes_[node].links;
  Unlink(folder, name);
}

// The node keeps its index, identity and times, but its entry goes to the end of the new folder's
// listing. The source must exist.
void FakeEnv::Move(const std::string& from, const std::string& to) {
  MutexLock lock(mutex_);
  std::string name;
  const uint32_t fromFolder = FolderOf(from, name);
  const uint32_t node = Find(fromFolder, name);
  // Comes before the next FolderOf, which overwrites name with the last part of the target path.
  Unlink(fromFolder, name);
  const uint32_t toFolder = FolderOf(to, name);
  nodes_[toFolder].entries.emplace_back(name, node);
  // A folder carries its own parent and name, which would otherwise still point to the old place.
  if (nodes_[node].folder) {
    nodes_[node].parent = toFolder;
    nodes_[node].name = name;
  }
}

void FakeEnv::SetOwner(const std::string& path, uint32_t owner, uint32_t group, uint32_t mode) {
  MutexLock lock(mutex_);
  Node& file = nodes_[FindPath(path)];
  file.owner = owner;
  file.group = group;
  file.mode = mode;
  // As chown and chmod do, this moves the change time and leaves the time of the contents alone.
  file.changeTime = ++clock_;
}

// Looks without passing Begin, so a test's own look is not counted and sets off no fault or hook.
// A missing path gives an empty status.
FileStatus FakeEnv::Status(const std::string& path) const {
  MutexLock lock(mutex_);
  const uint32_t node = FindPath(path);
  return node == kNone ? FileStatus{} : StatusOf(nodes_[node]);
}

// Makes two separate nodes look like one file by identity, though their contents and times may
// differ.
void FakeEnv::SameIdentityAs(const std::string& path, const std::string& other) {
  MutexLock lock(mutex_);
  nodes_[FindPath(path)].id = nodes_[FindPath(other)].id;
}

// Swaps what two names lead to in one step, so at no moment is either name missing. Both names
// keep their places in their listings.
void FakeEnv::Exchange(const std::string& path, const std::string& other) {
  MutexLock lock(mutex_);
  std::string name, otherName;
  // Both folders are looked up before the references below are taken: FolderOf may add entries,
  // which could move the ones referred to.
  const uint32_t folder = FolderOf(path, name), otherFolder = FolderOf(other, otherName);
  auto entry = [&](uint32_t in, const std::string& wanted) -> uint32_t& {
    for (auto& [entryName, node] : nodes_[in].entries)
      if (entryName == wanted) return node;
    std::abort();  // the test names an entry that is not there
  };
  uint32_t& first = entry(folder, name);
  uint32_t& second = entry(otherFolder, otherName);
  std::swap(first, second);
  // After the swap, first is the node now found under path. With "a" at node 1 and "s/b" at node
  // 3, first is 3, so node 3, if a folder, gets the root as parent and "a" as name.
  for (auto [node, in, as] : {std::tuple{first, folder, name}, std::tuple{second, otherFolder, otherName}}) {
    if (!nodes_[node].folder) continue;
    nodes_[node].parent = in;
    nodes_[node].name = as;
  }
}

// Changes just the answer of KeepsIdentities; the inode numbers themselves change in DropCaches.
void FakeEnv::ForgetIdentities() {
  MutexLock lock(mutex_);
  keepsIdentities_ = false;
}

// Acts like a file system that makes up inode numbers when it loads a file: a node with an open
// handle keeps its number, the others get new ones.
void FakeEnv::DropCaches() {
  MutexLock lock(mutex_);
  std::vector<bool> held(nodes_.size(), false);
  for (const std::vector<Opening>* openings : {&folders_, &files_})
    for (const Opening& opening : *openings)
      if (opening.open) held[opening.node] = true;
  // Starts above the numbers NewNode has given so far. With 5 nodes, none held, and nextInode_ not
  // above 5, they become 6 to 10, and a second drop makes them 11 to 15.
  nextInode_ = std::max<uint64_t>(nextInode_, nodes_.size());
  for (uint32_t node = 0; node < nodes_.size(); ++node)
    if (!held[node]) nodes_[node].id.Inode = ++nextInode_;
}

bool FakeEnv::KeepsIdentities(const platform::FolderHandle&) {
  MutexLock lock(mutex_);
  return keepsIdentities_;
}

// Counts from now on: after 3 calls of this kind, nth 2 is stored as 5. The count passes that
// number once, so the fault strikes once; set several for repeated failures.
void FakeEnv::FailCall(FakeCall call, uint64_t nth, ErrorCode error) {
  MutexLock lock(mutex_);
  faults_.push_back(Fault{call, calls_[size_t(call)] + nth, error});
}

// Bound to the node and not to the name: the range moves along with Move, while a file put there
// by Replace reads well. The range includes from and excludes to, and the path must exist.
void FakeEnv::FailReads(const std::string& path, uint64_t from, uint64_t to, ErrorCode error) {
  MutexLock lock(mutex_);
  badRanges_.push_back(BadRange{FindPath(path), from, to, error});
}

// Folders and files count together: with a limit of 3, two open folders and one open file leave no
// room for a fourth handle.
void FakeEnv::LimitOpenHandles(size_t limit) {
  MutexLock lock(mutex_);
  openLimit_ = limit;
}

size_t FakeEnv::PeakOpenHandles() const {
  MutexLock lock(mutex_);
  return peakOpen_;
}

// Back to 0 once everything opened has been closed, so a test can look here for a handle left
// open.
size_t FakeEnv::OpenHandles() const {
  MutexLock lock(mutex_);
  return open_;
}

std::vector<FakeCall> FakeEnv::ClosedHandleUses() const {
  MutexLock lock(mutex_);
  return closedUses_;
}

// Must be called without mutex_ held, since it locks that itself. The hook runs before the lock,
// so it can change the tree through the public methods, and the call then meets the changed tree.
Status FakeEnv::Begin(FakeCall call) {
  if (BeforeCall) BeforeCall(call);
  MutexLock lock(mutex_);
  // Counted after the hook: a hook that calls FailCall with nth 1 for this same kind of call
  // strikes the very call it runs in.
  const uint64_t number = ++calls_[size_t(call)];
  for (const Fault& fault : faults_)
    if (fault.call == call && fault.at == number) return twinspot::Status::Failed(fault.error);
  // The type is written in full because inside the class the bare name means the method Status.
  return twinspot::Status::Ok();
}

// A handle out of range or already closed is noted in closedUses_ and gives kNone, which callers
// that can fail turn into kClosedHandle. A wrong use thus shows even if the program hides the
// error.
uint32_t FakeEnv::NodeOf(intptr_t handle, const std::vector<Opening>& openings, FakeCall call) {
  if (handle >= 0 && size_t(handle) < openings.size() && openings[size_t(handle)].open)
    return openings[size_t(handle)].node;
  closedUses_.push_back(call);
  return kNone;
}

Status FakeEnv::Open(uint32_t node, std::vector<Opening>& openings, intptr_t& handle) {
  if (open_ == openLimit_) return twinspot::Status::Failed(kTooManyOpenFiles);
  // Numbers are not used again: after handles 0 and 1, with 0 closed, the next is 2. A stale 0
  // therefore stays recognizable and cannot reach another file.
  openings.push_back(Opening{node});
  handle = intptr_t(openings.size() - 1);
  peakOpen_ = std::max(peakOpen_, ++open_);
  return twinspot::Status::Ok();
}

// The caller holds mutex_ and has checked that the node is a folder. On failure the handle given
// stays as it was.
Status FakeEnv::OpenFolder(uint32_t node, platform::FolderHandle& folder) {
  intptr_t handle = -1;
  if (const twinspot::Status fault = Open(node, folders_, handle); !fault.IsOk()) return fault;
  Handle(folder) = handle;
  // The identity as it is at opening; DropCaches leaves it valid while the folder is open.
  Identity(folder) = nodes_[node].id;
  return twinspot::Status::Ok();
}

// Closing an empty handle, or the same one twice, does nothing, so open_ goes down once for each
// opening.
void FakeEnv::Close(std::vector<Opening>& openings, intptr_t handle) {
  if (handle < 0 || size_t(handle) >= openings.size() || !openings[size_t(handle)].open) return;
  openings[size_t(handle)].open = false;
  --open_;
}

Status FakeEnv::OpenNamedFolder(const std::string& path, platform::FolderHandle& folder) {
  if (const twinspot::Status fault = Begin(FakeCall::OpenNamedFolder); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  uint32_t node = kNone;
  // The root has no entry that leads to it, so it is a case of its own. Other paths lose the
  // leading and trailing slashes: in "/sub//" the last other character is at 3, and substr(1, 3)
  // gives "sub". A path without a leading slash is not found.
  if (path == "/") node = 0;
  else if (path.size() > 1 && path[0] == '/') node = FindPath(path.substr(1, path.find_last_not_of('/')));
  if (node == kNone || !nodes_[node].folder) return twinspot::Status::Failed(kFileNotFound);
  return OpenFolder(node, folder);
}

Status FakeEnv::OpenChildFolder(const platform::FolderHandle& parent, const std::string& name,
                                const platform::AccessName&, platform::FolderHandle& folder) {
  if (const twinspot::Status fault = Begin(FakeCall::OpenChildFolder); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t from = NodeOf(parent, FakeCall::OpenChildFolder);
  if (from == kNone) return twinspot::Status::Failed(kClosedHandle);
  const uint32_t node = Find(from, name);
  if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
  // A file under this name gets another error than a missing name, so the program can tell the two
  // apart.
  if (!nodes_[node].folder) return twinspot::Status::Failed(3);
  return OpenFolder(node, folder);
}

// Goes by the node and not by the path it was opened with, so after a Move it opens the new
// parent.
Status FakeEnv::OpenParentFolder(const platform::FolderHandle& child, platform::FolderHandle& folder) {
  if (const twinspot::Status fault = Begin(FakeCall::OpenParentFolder); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t node = NodeOf(child, FakeCall::OpenParentFolder);
  if (node == kNone) return twinspot::Status::Failed(kClosedHandle);
  return OpenFolder(nodes_[node].parent, folder);
}

void FakeEnv::CloseFolder(platform::FolderHandle& folder) {
  MutexLock lock(mutex_);
  Close(folders_, Handle(folder));
}

// The caller's vector is used again and does not shrink: after 10 entries, a listing of 4 leaves
// its size at 10 and sets count to 4. What lies beyond count is from an earlier listing. A failure
// leaves count at 0.
Status FakeEnv::ListFolder(const platform::FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) {
  count = 0;
  if (const twinspot::Status fault = Begin(FakeCall::ListFolder); !fault.IsOk()) return fault;
  uint32_t listed = kNone;
  {
    MutexLock lock(mutex_);
    listed = NodeOf(folder, FakeCall::ListFolder);
  }
  if (listed == kNone) return twinspot::Status::Failed(kClosedHandle);
  auto add = [&](const std::string& name, const Node* file) {
    if (count == entries.size()) entries.emplace_back();
    TSearchRec& entry = entries[count++];
    // Clears what an earlier listing left in this slot, since a folder sets neither size, times
    // nor identity below.
    entry = TSearchRec{};
    entry.Name = name;
    entry.Kind = file == nullptr || file->folder ? EntryKind::Directory : EntryKind::File;
    if (file != nullptr && !file->folder) {
      entry.Size = file->contents.size();
      entry.Time = file->time;
      entry.ChangeTime = file->changeTime;
      entry.Id = file->id;
    }
  };
  add(".", nullptr);
  add("..", nullptr);
  // Each file looked at by its name as it comes, whatever holds that name by then.
  for (size_t k = 0;; ++k) {
    std::string name;
    {
      MutexLock lock(mutex_);
      if (k == nodes_[listed].entries.size()) return twinspot::Status::Ok();
      name = nodes_[listed].entries[k].first;
      // Folders are added without a ListedEntry call, so its count goes by files: in a folder with
      // sub, x and y, failing the second one strikes y.
      if (nodes_[nodes_[listed].entries[k].second].folder) {
        add(name, &nodes_[nodes_[listed].entries[k].second]);
        continue;
      }
    }
    const twinspot::Status gone = Begin(FakeCall::ListedEntry);
    MutexLock lock(mutex_);
    // Looked up again by name, because the hook in Begin may have removed or replaced the file
    // since its name was read.
    const uint32_t node = Find(listed, name);
    if (!gone.IsOk() || node == kNone) {
      add(name, nullptr);
      // Without a node, add takes the entry for a folder; a file that vanished or could not be
      // looked at must not be walked into, so its kind is set afterwards.
      entries[count - 1].Kind = EntryKind::Other;
    } else {
      add(name, &nodes_[node]);
    }
  }
}

Result<FileStatus> FakeEnv::StatEntry(const platform::FolderHandle& folder, EntryName entry,
                                      const platform::AccessName&) {
  // Copied before Begin, so nothing the hook does can change which name is looked up.
  const std::string name(entry.view());
  if (const twinspot::Status fault = Begin(FakeCall::StatEntry); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t in = NodeOf(folder, FakeCall::StatEntry);
  if (in == kNone) return twinspot::Status::Failed(kClosedHandle);
  const uint32_t node = Find(in, name);
  if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
  return StatusOf(nodes_[node]);
}

Status FakeEnv::OpenEntry(const platform::FolderHandle& folder, EntryName entry, const platform::AccessName&,
                          platform::FileHandle& file) {
  const std::string name(entry.view());
  if (const twinspot::Status fault = Begin(FakeCall::OpenEntry); !fault.IsOk()) return fault;
  intptr_t handle = -1;
  {
    MutexLock lock(mutex_);
    const uint32_t in = NodeOf(folder, FakeCall::OpenEntry);
    if (in == kNone) return twinspot::Status::Failed(kClosedHandle);
    const uint32_t node = Find(in, name);
    if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
    if (const twinspot::Status fault = Open(node, files_, handle); !fault.IsOk()) return fault;
  }
  // Outside the lock: a file the handle held before is closed through this Env.
  Adopt(file, handle);
  return twinspot::Status::Ok();
}

// The caller holds mutex_. Reads stop at the end of the contents: of 10 bytes, 4 wanted at offset
// 8 give 2, and at offset 12 give 0 without an error.
Result<size_t> FakeEnv::Read(uint32_t node, uint64_t offset, void* buffer, size_t size) const {
  const std::string& contents = nodes_[node].contents;
  const size_t from = size_t(std::min<uint64_t>(offset, contents.size()));
  const size_t got = std::min(size, contents.size() - from);
  // One bad byte fails the whole read, with no part delivered. For a bad range of 4 to 6, reading
  // bytes 0 to 3 succeeds and reading 5 to 7 fails. A read that would deliver nothing does not
  // fail.
  for (const BadRange& bad : badRanges_)
    if (bad.node == node && got != 0 && from < bad.end && bad.begin < from + got)
      return twinspot::Status::Failed(bad.error);
  std::memcpy(buffer, contents.data() + from, got);
  return got;
}

Result<size_t> FakeEnv::ReadFile(const platform::FileHandle& file, void* buffer, size_t size) {
  if (const twinspot::Status fault = Begin(FakeCall::ReadFile); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t node = NodeOf(Handle(file), files_, FakeCall::ReadFile);
  if (node == kNone) return twinspot::Status::Failed(kClosedHandle);
  // The position belongs to the opening, so two handles on one file read independently of each
  // other.
  size_t& offset = files_[size_t(Handle(file))].offset;
  Result<size_t> got = Read(node, offset, buffer, size);
  // A failed read leaves the position where it was, so the next one tries the same bytes again.
  if (got.IsOk()) offset += *got;
  return got;
}

// Counted as ReadFile, so a fault set for that kind counts both ways of reading. The two hooks run
// outside the lock and may change the file just before or after the read.
Result<size_t> FakeEnv::ReadFileAt(const platform::FileHandle& file, uint64_t offset, void* buffer, size_t size) {
  if (BeforeReadAt) BeforeReadAt(offset);
  // Wrapped in a lambda so that its early returns, failures included, still lead to AfterReadAt
  // below.
  const Result<size_t> got = [&]() -> Result<size_t> {
    if (const twinspot::Status fault = Begin(FakeCall::ReadFile); !fault.IsOk()) return fault;
    MutexLock lock(mutex_);
    const uint32_t node = NodeOf(Handle(file), files_, FakeCall::ReadFile);
    if (node == kNone) return twinspot::Status::Failed(kClosedHandle);
    return Read(node, offset, buffer, size);
  }();
  if (AfterReadAt) AfterReadAt(offset);
  return got;
}

// A result of 0 bytes can mean that nothing is cached, that the range is bad, or that the offset
// is at the end. An error comes just from a fault set for ReadCached or from a closed handle.
Result<size_t> FakeEnv::ReadFileCachedAt(const platform::FileHandle& file, uint64_t offset, void* buffer,
                                         size_t size) {
  if (const twinspot::Status fault = Begin(FakeCall::ReadCached); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t node = NodeOf(Handle(file), files_, FakeCall::ReadCached);
  if (node == kNone) return twinspot::Status::Failed(kClosedHandle);
  // What cannot be read is never in memory: only the disk can tell it fails.
  if (!cached_) return size_t(0);
  const Result<size_t> got = Read(node, offset, buffer, size);
  return got.IsOk() ? *got : 0;
}

void FakeEnv::SetCached(bool cached) {
  MutexLock lock(mutex_);
  cached_ = cached;
}

// Asks the opened node, so the answer stays with that file even after its name was moved or given
// to another.
Result<FileStatus> FakeEnv::DescribeFile(const platform::FileHandle& file) {
  if (const twinspot::Status fault = Begin(FakeCall::DescribeFile); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t node = NodeOf(Handle(file), files_, FakeCall::DescribeFile);
  if (node == kNone) return twinspot::Status::Failed(kClosedHandle);
  return StatusOf(nodes_[node]);
}

// The inode number serves as the place, so files lie on this disk in the order they were made
// until DropCaches renumbers them. The offset plays no part, and no call is counted.
uint64_t FakeEnv::FileDiskPlace(const platform::FileHandle& file, uint64_t) {
  MutexLock lock(mutex_);
  const uint32_t node = NodeOf(Handle(file), files_, FakeCall::DescribeFile);
  return node == kNone ? 0 : nodes_[node].id.Inode;
}

// Locks mutex_ itself, which is why the methods that open a file hand over its handle after
// letting go of the lock.
Status FakeEnv::CloseFile(intptr_t handle) {
  MutexLock lock(mutex_);
  Close(files_, handle);
  return twinspot::Status::Ok();
}

// Gives the names in listing order. The root is asked for with an empty path, which FindPath
// cannot find. A missing folder gives an empty list, just as an empty one does.
std::vector<std::string> FakeEnv::Entries(const std::string& path) const {
  MutexLock lock(mutex_);
  std::vector<std::string> names;
  const uint32_t folder = path.empty() ? 0 : FindPath(path);
  if (folder != kNone)
    for (const auto& entry : nodes_[folder].entries) names.push_back(entry.first);
  return names;
}

Status FakeEnv::OpenHoldingPlace(platform::HoldingPlace& place) {
  if (const twinspot::Status fault = Begin(FakeCall::OpenHoldingPlace); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t in = NodeOf(Folder(place), FakeCall::OpenHoldingPlace);
  if (in == kNone) return twinspot::Status::Failed(kClosedHandle);
  // A name already taken, by a file or by a place left behind, is refused and not shared.
  if (Find(in, kHoldingPlaceName) != kNone) return twinspot::Status::Failed(kFileAccessDenied);
  const uint32_t made = NewNode(true);
  // CloseHoldingPlace and RemoveTaken find their way back to the original folder through this
  // parent.
  nodes_[made].parent = in;
  nodes_[made].name = kHoldingPlaceName;
  nodes_[in].entries.emplace_back(kHoldingPlaceName, made);
  intptr_t handle = -1;
  if (const twinspot::Status opened = Open(made, folders_, handle); !opened.IsOk()) {
    // Takes the new folder away again; left there, it would make the next try fail because the
    // name is taken.
    Unlink(in, kHoldingPlaceName);
    return opened;
  }
  Place(place) = handle;
  return twinspot::Status::Ok();
}

void FakeEnv::CloseHoldingPlace(platform::HoldingPlace& place) {
  MutexLock lock(mutex_);
  // Asked before Close, as a closed handle no longer gives its node.
  const uint32_t made = NodeOf(Place(place), folders_, FakeCall::OpenHoldingPlace);
  Close(folders_, Place(place));
  // The folder goes only when it is empty and not marked Keep, so a file that could not be put
  // back is not lost with it.
  if (made != kNone && !Keep(place) && nodes_[made].entries.empty()) Unlink(nodes_[made].parent, kHoldingPlaceName);
}

// Moves whatever has the name at this moment, which may no longer be the file looked at before;
// DescribeTaken tells what was really taken. The link count stays, since the name has merely
// moved.
Status FakeEnv::TakeEntry(platform::HoldingPlace& place, platform::TakenEntry& taken) {
  if (const twinspot::Status fault = Begin(FakeCall::TakeEntry); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t in = NodeOf(Folder(place), FakeCall::TakeEntry);
  const uint32_t to = NodeOf(Place(place), folders_, FakeCall::TakeEntry);
  if (in == kNone || to == kNone) return twinspot::Status::Failed(kClosedHandle);
  const uint32_t node = Find(in, Name(taken));
  if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
  Unlink(in, Name(taken));
  nodes_[to].entries.emplace_back(Name(taken), node);
  // As most file systems do, a rename moves the change time.
  nodes_[node].changeTime = ++clock_;
  return twinspot::Status::Ok();
}

// Looks in the holding place, so a new file that has since appeared under the old name is not
// mistaken for the taken one.
Result<FileStatus> FakeEnv::DescribeTaken(const platform::TakenEntry& taken) {
  if (const twinspot::Status fault = Begin(FakeCall::DescribeTaken); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t in = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::DescribeTaken);
  if (in == kNone) return twinspot::Status::Failed(kClosedHandle);
  const uint32_t node = Find(in, Name(taken));
  if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
  return StatusOf(nodes_[node]);
}

Status FakeEnv::OpenTaken(const platform::TakenEntry& taken, platform::FileHandle& file) {
  if (const twinspot::Status fault = Begin(FakeCall::OpenTaken); !fault.IsOk()) return fault;
  intptr_t handle = -1;
  {
    MutexLock lock(mutex_);
    const uint32_t in = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::OpenTaken);
    if (in == kNone) return twinspot::Status::Failed(kClosedHandle);
    const uint32_t node = Find(in, Name(taken));
    if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
    if (const twinspot::Status fault = Open(node, files_, handle); !fault.IsOk()) return fault;
  }
  // Outside the lock for the same reason as in OpenEntry: closing a file held before would lock
  // mutex_ again.
  Adopt(file, handle);
  return twinspot::Status::Ok();
}

Status FakeEnv::RemoveTaken(platform::TakenEntry& taken) {
  if (const twinspot::Status fault = Begin(FakeCall::RemoveTaken); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t in = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::RemoveTaken);
  if (in == kNone) return twinspot::Status::Failed(kClosedHandle);
  const uint32_t node = Find(in, Name(taken));
  if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
  // A file with other links lives on under them; with one link the count drops to 0, and handles
  // still open can go on reading.
  --nodes_[node].links;
  Unlink(in, Name(taken));
  // The parent of the holding place is the file's own folder. Its name alone is recorded, not the
  // whole path: "a/b/c.txt" is noted as "b/c.txt", and a file in the root as "c.txt".
  const std::string& folderName = nodes_[nodes_[in].parent].name;
  Deletions.push_back(folderName.empty() ? Name(taken) : folderName + "/" + Name(taken));
  return twinspot::Status::Ok();
}

// False means that no name was free and the entry stayed where it was; nothing to move counts as
// done. For "a.txt" the names tried are "a.txt" if tryAs is set, then "a.txt.twinspot-kept" and
// "a.txt.twinspot-kept-2". An existing entry is not overwritten.
bool FakeEnv::MoveOut(uint32_t from, const std::string& name, uint32_t to, const std::string& as, bool tryAs) {
  const uint32_t node = Find(from, name);
  if (node == kNone) return true;
  for (const std::string& free : {tryAs ? as : std::string(), as + ".twinspot-kept", as + ".twinspot-kept-2"}) {
    if (free.empty() || Find(to, free) != kNone) continue;
    Unlink(from, name);
    nodes_[to].entries.emplace_back(free, node);
    return true;
  }
  return false;
}

void FakeEnv::PutBackTaken(platform::TakenEntry& taken) {
  static_cast<void>(Begin(FakeCall::PutBack));  // counted and hooked; a put-back has no failure to tell
  MutexLock lock(mutex_);
  const uint32_t from = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::PutBack);
  const uint32_t to = NodeOf(Folder(PlaceOf(taken)), FakeCall::PutBack);
  if (from == kNone || to == kNone) return;
  // With no free name the file stays in the holding place, and the mark makes CloseHoldingPlace
  // leave that folder.
  if (!MoveOut(from, Name(taken), to, Name(taken), true)) Keep(PlaceOf(taken)) = true;
}

// Links the twin into the holding place first, so that the file's own name is filled only when the
// link is known to work. The twin is the one named here, not the taken file.
Result<FileStatus> FakeEnv::LinkBesideTaken(platform::TakenEntry& taken, const platform::FolderHandle& folder,
                                            EntryName name, const platform::AccessName&) {
  const std::string twinName(name.view());
  if (const twinspot::Status fault = Begin(FakeCall::LinkBesideTaken); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t in = NodeOf(folder, FakeCall::LinkBesideTaken);
  const uint32_t place = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::LinkBesideTaken);
  if (in == kNone || place == kNone) return twinspot::Status::Failed(kClosedHandle);
  const uint32_t node = Find(in, twinName);
  if (node == kNone) return twinspot::Status::Failed(kFileNotFound);
  nodes_[place].entries.emplace_back(kLinkName, node);
  ++nodes_[node].links;
  nodes_[node].changeTime = ++clock_;
  Linked(taken) = true;
  // Taken after the link was made: a twin that had 1 link shows 2, along with its new change time.
  return StatusOf(nodes_[node]);
}

Status FakeEnv::PlaceLinkOfTaken(platform::TakenEntry& taken) {
  if (const twinspot::Status fault = Begin(FakeCall::PlaceLink); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t place = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::PlaceLink);
  const uint32_t to = NodeOf(Folder(PlaceOf(taken)), FakeCall::PlaceLink);
  if (place == kNone || to == kNone) return twinspot::Status::Failed(kClosedHandle);
  constexpr ErrorCode kExists = kRawErrorBase + 17;
  // Another file may have come under the name since TakeEntry. Checked before anything moves, so a
  // failure leaves link and taken file both in the holding place.
  if (Find(to, Name(taken)) != kNone) return twinspot::Status::Failed(kExists);
  // The link moves, so the twin's count stays; the taken file then loses its name and one link.
  // For a twin with 2 links and a taken file with 1, this ends at 2 and 0.
  nodes_[to].entries.emplace_back(Name(taken), Find(place, kLinkName));
  Unlink(place, kLinkName);
  Linked(taken) = false;
  --nodes_[Find(place, Name(taken))].links;
  Unlink(place, Name(taken));
  const std::string& folderName = nodes_[to].name;
  Links.push_back(folderName.empty() ? Name(taken) : folderName + "/" + Name(taken));
  return twinspot::Status::Ok();
}

// Undoes LinkBesideTaken when the link is not to be placed; the taken file itself stays for
// PutBackTaken.
void FakeEnv::DropLinkOfTaken(platform::TakenEntry& taken) {
  MutexLock lock(mutex_);
  const uint32_t place = NodeOf(Place(PlaceOf(taken)), folders_, FakeCall::PutBack);
  const uint32_t to = NodeOf(Folder(PlaceOf(taken)), FakeCall::PutBack);
  Linked(taken) = false;
  if (place == kNone || to == kNone) return;
  const uint32_t node = Find(place, kLinkName);
  if (node == kNone) return;
  // With another name left, the link can go. If it is the twin's last name, dropping it would lose
  // the contents, so it moves out under a kept name; the plain name is not tried, as it belongs to
  // the taken file.
  if (nodes_[node].links > 1) {
    --nodes_[node].links;
    Unlink(place, kLinkName);
  } else if (!MoveOut(place, kLinkName, to, Name(taken), false)) {
    Keep(PlaceOf(taken)) = true;
  }
}

Status FakeEnv::ShareBlocks(const platform::FileHandle& twin, platform::FileHandle& file, uint64_t size) {
  if (const twinspot::Status fault = Begin(FakeCall::ShareBlocks); !fault.IsOk()) return fault;
  MutexLock lock(mutex_);
  const uint32_t from = NodeOf(Handle(twin), files_, FakeCall::ShareBlocks);
  const uint32_t to = NodeOf(Handle(file), files_, FakeCall::ShareBlocks);
  if (from == kNone || to == kNone) return twinspot::Status::Failed(kClosedHandle);
  // compare cuts both sides at their ends, so two equal files of 8 bytes match even for size 10;
  // the length check turns that down. If both conditions hold, the twin is long enough too.
  if (nodes_[from].contents.compare(0, size, nodes_[to].contents, 0, size) != 0 ||
      nodes_[to].contents.size() < size)
    return twinspot::Status::Failed(kRangesDiffer);
  // Nothing is really shared here: the inode number of the file is noted for the test to check.
  SharedBlocks.push_back(nodes_[to].id.Inode);
  return twinspot::Status::Ok();
}

bool FakeKeys::ReadInputEvent(TInputEvent& event) {
  if (next_ == events_.size()) return false;
  event = events_[next_++];
  return true;
}

// Time stands still between calls of this method. It is apart from clock_, which stamps the files.
void FakeEnv::SetClock(uint64_t milliseconds) {
  MutexLock lock(mutex_);
  now_ = milliseconds;
}

// Merely what DescriptorLimit reports; LimitOpenHandles is what makes openings fail.
void FakeEnv::SetDescriptorLimit(size_t limit) {
  MutexLock lock(mutex_);
  descriptorLimit_ = limit;
}

void FakeEnv::SetProcessors(unsigned count, bool idle) {
  MutexLock lock(mutex_);
  processors_ = count;
  idle_ = idle;
}

void FakeEnv::SetRotationalDisk(bool rotational) {
  MutexLock lock(mutex_);
  rotational_ = rotational;
}

// Copied into a keyboard when it is opened, so keys set later do not reach one already open, and
// each new keyboard starts again at the first key.
void FakeEnv::SetKeys(const std::string& keys) {
  MutexLock lock(mutex_);
  keys_ = keys;
}

std::vector<std::string> FakeEnv::Titles() const {
  MutexLock lock(mutex_);
  return *titles_;
}

// Refuses any path, so no file can be created for writing in this environment.
Result<platform::FileHandle> FakeEnv::CreateForWriting(const std::string&) {
  return twinspot::Status::Failed(kFileAccessDenied, twinspot::Status::Call::Open);
}

Result<std::string> FakeEnv::ReadWholeFile(const std::string& path, size_t limit) {
  MutexLock lock(mutex_);
  const uint32_t node = FindPath(path);
  if (node == kNone || nodes_[node].folder) return twinspot::Status::Failed(kFileNotFound, twinspot::Status::Call::Open);
  const std::string& contents = nodes_[node].contents;
  // The text ends at the first zero byte, and the limit applies to what is left: 6 bytes with a
  // zero at index 2 pass a limit of 2.
  const std::string text = contents.substr(0, contents.find('\0'));
  if (text.size() > limit) return twinspot::Status::Failed(platform::FileTooLarge(), twinspot::Status::Call::Read);
  return text;
}

// Output goes to the real streams of the test's process and is not kept here.
platform::FileHandle FakeEnv::StandardOutput() { return platform::SystemEnv().StandardOutput(); }
platform::FileHandle FakeEnv::StandardError() { return platform::SystemEnv().StandardError(); }

namespace {

// Hands out one event for each character of the string, and reports the end of input once they are
// used up.
class FakeKeyboard final : public platform::Keyboard {
 public:
  explicit FakeKeyboard(std::string keys) : keys_(std::move(keys)) {}
  bool ReadInputEvent(TInputEvent& event) override {
    if (next_ == keys_.size()) return false;
    event = TInputEvent{KeyEventType, true, keys_[next_++]};
    return true;
  }
  // The test's keys are all there from the start, so discarding what was typed ahead would lose
  // them.
  void DiscardTypedAhead() override {}

 private:
  std::string keys_;
  size_t next_ = 0;
};

class FakeTitle final : public platform::ConsoleTitle {
 public:
  explicit FakeTitle(std::shared_ptr<std::vector<std::string>> shown) : shown_(std::move(shown)) {}
  void Set(std::string_view title) override { shown_->emplace_back(title); }

 private:
  // Shared with the FakeEnv, so the titles can still be read through Titles after this object is
  // gone.
  std::shared_ptr<std::vector<std::string>> shown_;
};

}  // namespace

std::unique_ptr<platform::Keyboard> FakeEnv::OpenKeyboard() {
  MutexLock lock(mutex_);
  return std::make_unique<FakeKeyboard>(keys_);
}

std::unique_ptr<platform::ConsoleTitle> FakeEnv::ShowConsoleTitle() {
  MutexLock lock(mutex_);
  return std::make_unique<FakeTitle>(titles_);
}

uint64_t FakeEnv::MonotonicMilliseconds() {
  MutexLock lock(mutex_);
  return now_;
}

size_t FakeEnv::DescriptorLimit() {
  MutexLock lock(mutex_);
  return descriptorLimit_;
}

unsigned FakeEnv::ProcessorCount() {
  MutexLock lock(mutex_);
  return processors_;
}

bool FakeEnv::ProcessorsIdle() {
  MutexLock lock(mutex_);
  return idle_;
}

bool FakeEnv::IsOnRotationalDisk(const std::string&) {
  MutexLock lock(mutex_);
  return rotational_;
}

}  // namespace twinspot::testing
