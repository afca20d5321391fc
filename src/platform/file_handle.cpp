// What FileHandle and FolderHandle do the same way on every platform, around the
// platform's own release.
#include "platform/platform.h"

#include <cstring>

namespace twinspot::platform {

// A failure to close is dropped: a file whose close matters (a report, standard output) is
// closed by its owner, who tells it.
FileHandle::~FileHandle() { static_cast<void>(Close()); }

// The source is left at -1, the mark of a closed handle, so its destructor does not close the file
// that now belongs here.
FileHandle::FileHandle(FileHandle&& other) noexcept : env_(other.env_), handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, while env_ still names the Env it belongs to. Without
    // the test for self-assignment this would close the very file to be kept.
    static_cast<void>(Close());
    env_ = other.env_;
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = -1;
  }
  return *this;
}

// The handle is forgotten before the Env is called, so a second Close, or the destructor after a
// failed one, finds -1 and does nothing. A handle that is not owned is forgotten without being
// closed.
Status FileHandle::Close() {
  if (handle_ == -1) return Status::Ok();
  const intptr_t handle = handle_;
  handle_ = -1;
  return owned_ ? env_->CloseFile(handle) : Status::Ok();
}

Status FileHandle::OpenForReading(const FolderHandle& folder, EntryName name, const AccessName& access) {
  static_cast<void>(Close());
  // The folder's Env does the opening, as this handle may not have one yet or may have that of an
  // earlier file.
  return folder.env_->OpenEntry(folder, name, access, *this);
}

Result<size_t> FileHandle::Read(void* buffer, size_t size) { return env_->ReadFile(*this, buffer, size); }

Result<size_t> FileHandle::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  return env_->ReadFileAt(*this, offset, buffer, size);
}

Result<size_t> FileHandle::ReadCachedAt(uint64_t offset, void* buffer, size_t size) const {
  return env_->ReadFileCachedAt(*this, offset, buffer, size);
}

Result<FileStatus> FileHandle::Describe() const { return env_->DescribeFile(*this); }

uint64_t FileHandle::DiskPlace(uint64_t offset) const { return env_->FileDiskPlace(*this, offset); }

// Passes the data as a single part; text and the span over it need to last only for the call.
Status FileHandle::Write(const void* data, size_t size) {
  const std::string_view text(static_cast<const char*>(data), size);
  return env_->WriteFile(*this, {&text, 1});
}

Status FileHandle::Write(std::span<const std::string_view> parts) { return env_->WriteFile(*this, parts); }

// The test for -1 comes first because a closed handle need not have an Env to ask.
bool FileHandle::IsTerminal() const { return handle_ != -1 && env_->IsTerminal(*this); }

// A wait that fails leaves nothing undone: the next write tells whatever is wrong.
void FileHandle::WaitUntilShown() const {
  if (IsTerminal()) static_cast<void>(env_->WaitUntilShown(*this));
}

// A closed handle, a failed query and a reported width of 0 all give 80, so callers can count on a
// width above zero.
size_t FileHandle::TerminalWidth() const {
  constexpr size_t kUntoldWidth = 80;
  if (handle_ == -1) return kUntoldWidth;
  const Result<size_t> width = env_->TerminalWidth(*this);
  return width.IsOk() && *width != 0 ? *width : kUntoldWidth;
}

Status FileHandle::ShareBlocksWith(const FileHandle& twin, uint64_t size) {
  return env_->ShareBlocks(twin, *this, size);
}

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : env_(other.env_), handle_(other.handle_), path_(std::move(other.path_)), id_(other.id_) {
  other.handle_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    Close();
    env_ = other.env_;
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    id_ = other.id_;
    other.handle_ = -1;
  }
  return *this;
}

Status FolderHandle::OpenNamed(Env& env, const std::string& path) {
  // Close comes before env_ changes, since the old folder must go back to the Env that opened it.
  Close();
  env_ = &env;
  return env.OpenNamedFolder(path, *this);
}

// The parent must be another object than this one: Close would empty it before it is used. The
// same holds for the child in OpenParent.
Status FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name, const AccessName& access) {
  Close();
  env_ = parent.env_;
  return env_->OpenChildFolder(parent, name, access, *this);
}

Status FolderHandle::OpenParent(const FolderHandle& child) {
  Close();
  env_ = child.env_;
  return env_->OpenParentFolder(child, *this);
}

// The Env is given the whole object, so handle_ is reset only afterwards; a further Close then
// does nothing.
void FolderHandle::Close() {
  if (handle_ != -1) env_->CloseFolder(*this);
  handle_ = -1;
}

Status FolderHandle::List(std::vector<TSearchRec>& entries, size_t& count) const {
  return env_->ListFolder(*this, entries, count);
}

bool FolderHandle::KeepsIdentities() const { return env_->KeepsIdentities(*this); }

Result<FileStatus> FolderHandle::StatEntry(EntryName name, const AccessName& access) const {
  return env_->StatEntry(*this, name, access);
}

// The place takes over the folder. If the Env cannot open the place, the folder is closed again,
// so that a later Close returns at once and does not close a place that was not opened.
Status HoldingPlace::Open(FolderHandle folder) {
  Close();
  folder_ = std::move(folder);
  const Status opened = Owner().OpenHoldingPlace(*this);
  if (!opened.IsOk()) folder_.Close();
  return opened;
}

void HoldingPlace::Close() {
  if (!folder_.IsOpen()) return;
  // The place is closed while its folder is still open; the owner is asked before the folder goes.
  Owner().CloseHoldingPlace(*this);
  folder_.Close();
  place_ = -1;
  keep_ = false;
}

TakenEntry::~TakenEntry() { PutBack(); }

// An entry still held is put back first. The name and access are set before the call because the
// Env receives them through this object; place_ is set only on success, so a failed take leaves
// nothing to put back.
Status TakenEntry::Take(HoldingPlace& place, EntryName name, const AccessName& access) {
  PutBack();
  name_.assign(name.view());
  access_ = access;
  const Status taken = place.Owner().TakeEntry(place, *this);
  if (taken.IsOk()) place_ = &place;
  return taken;
}

// This and the other steps on a taken entry go through place_, so they need a successful Take
// before them.
Result<FileStatus> TakenEntry::Describe() const { return place_->Owner().DescribeTaken(*this); }

Status TakenEntry::OpenForReading(FileHandle& file) const { return place_->Owner().OpenTaken(*this, file); }

Status TakenEntry::Remove() {
  const Status removed = place_->Owner().RemoveTaken(*this);
  // Clearing place_ ends the hold, so the destructor puts nothing back; after a failure the entry
  // is still held and PutBack will return it.
  if (removed.IsOk()) place_ = nullptr;
  return removed;
}

// Does nothing when no entry is held, which lets the destructor and Take call it freely. A link
// made beside the entry is dropped before the entry returns.
void TakenEntry::PutBack() {
  if (place_ == nullptr) return;
  if (linked_) place_->Owner().DropLinkOfTaken(*this);
  linked_ = false;
  place_->Owner().PutBackTaken(*this);
  place_ = nullptr;
}

Result<FileStatus> TakenEntry::LinkBeside(const FolderHandle& folder, EntryName name, const AccessName& access) {
  // An entry has one link at a time: an earlier one is dropped before the next is made.
  if (linked_) place_->Owner().DropLinkOfTaken(*this);
  return place_->Owner().LinkBesideTaken(*this, folder, name, access);
}

Status TakenEntry::ReplaceByLink() {
  // Where the link is placed and the entry then cannot be removed, the entry is put
  // back beside the link.
  const Status replaced = place_->Owner().PlaceLinkOfTaken(*this);
  // Once the link stands in for the entry there is nothing to put back; otherwise the hold lasts
  // until PutBack.
  if (replaced.IsOk()) place_ = nullptr;
  return replaced;
}

// On failure contents may hold the blocks read before it, or, if the file did not open, its old
// text.
Status ReadWholeFile(const std::string& path, std::string& contents, size_t limit) {
  FileHandle file;
  if (const Status opened = file.OpenNamedFile(path); !opened.IsOk()) return opened.At(Status::Call::Open);
  contents.clear();
  char block[65536];
  for (;;) {
    const Result<size_t> got = file.Read(block, sizeof block);
    if (!got.IsOk()) return got.Failure().At(Status::Call::Read);
    const char* nul = static_cast<const char*>(std::memchr(block, 0, *got));
    const size_t text = nul != nullptr ? size_t(nul - block) : *got;
    // Compared by subtraction, which cannot wrap because contents never grows past limit. With
    // limit 65537 and 70000 bytes, the first block leaves room for 1, and the 4464 of the second
    // fail. Bytes after a NUL are not counted.
    if (text > limit - contents.size()) return Status::Failed(FileTooLarge(), Status::Call::Read);
    contents.append(block, text);
    // A block that is not filled counts as the last. A file of exactly 65536 bytes without a NUL
    // therefore takes a second read, which gets 0.
    if (nul != nullptr || *got < sizeof block) break;
  }
  return file.Close().At(Status::Call::Read);
}

Result<FileHandle> PlatformEnv::CreateForWriting(const std::string& path) {
  FileHandle file;
  if (const Status created = file.CreateForWriting(path); !created.IsOk()) return created.At(Status::Call::Open);
  return file;
}

Result<std::string> PlatformEnv::ReadWholeFile(const std::string& path, size_t limit) {
  std::string contents;
  // The qualifier is needed: inside this member, the plain name would find the member itself and
  // not the function above.
  if (const Status read = platform::ReadWholeFile(path, contents, limit); !read.IsOk()) return read;
  return contents;
}

}  // namespace twinspot::platform
