// What FileHandle and FolderHandle do the same way on every platform, around the
// platform's own release.
#include "platform/platform.h"

#include <cstring>

namespace twinspot::platform {

FileHandle::~FileHandle() { Close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : env_(other.env_), handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    env_ = other.env_;
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = -1;
  }
  return *this;
}

ErrorCode FileHandle::Close() {
  if (handle_ == -1) return 0;
  const intptr_t handle = handle_;
  handle_ = -1;
  return owned_ ? env_->CloseFile(handle) : 0;
}

ErrorCode FileHandle::OpenForReading(const FolderHandle& folder, EntryName name, const AccessName& access) {
  Close();
  return folder.env_->OpenEntry(folder, name, access, *this);
}

ErrorCode FileHandle::Read(void* buffer, size_t size, size_t& got) { return env_->ReadFile(*this, buffer, size, got); }

ErrorCode FileHandle::ReadAt(uint64_t offset, void* buffer, size_t size, size_t& got) const {
  return env_->ReadFileAt(*this, offset, buffer, size, got);
}

ErrorCode FileHandle::ReadCachedAt(uint64_t offset, void* buffer, size_t size, size_t& got) const {
  return env_->ReadFileCachedAt(*this, offset, buffer, size, got);
}

ErrorCode FileHandle::Describe(FileStatus& status) const { return env_->DescribeFile(*this, status); }

uint64_t FileHandle::DiskPlace(uint64_t offset) const { return env_->FileDiskPlace(*this, offset); }

ErrorCode FileHandle::ShareBlocksWith(const FileHandle& twin, uint64_t size) {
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

ErrorCode FolderHandle::OpenNamed(Env& env, const std::string& path) {
  Close();
  env_ = &env;
  return env.OpenNamedFolder(path, *this);
}

ErrorCode FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name, const AccessName& access) {
  Close();
  env_ = parent.env_;
  return env_->OpenChildFolder(parent, name, access, *this);
}

ErrorCode FolderHandle::OpenParent(const FolderHandle& child) {
  Close();
  env_ = child.env_;
  return env_->OpenParentFolder(child, *this);
}

void FolderHandle::Close() {
  if (handle_ != -1) env_->CloseFolder(*this);
  handle_ = -1;
}

ErrorCode FolderHandle::List(std::vector<TSearchRec>& entries, size_t& count) const {
  return env_->ListFolder(*this, entries, count);
}

bool FolderHandle::KeepsIdentities() const { return env_->KeepsIdentities(*this); }

ErrorCode FolderHandle::StatEntry(EntryName name, const AccessName& access, FileStatus& status) const {
  return env_->StatEntry(*this, name, access, status);
}

ErrorCode HoldingPlace::Open(FolderHandle folder) {
  Close();
  folder_ = std::move(folder);
  const ErrorCode error = Owner().OpenHoldingPlace(*this);
  if (error != 0) folder_.Close();
  return error;
}

void HoldingPlace::Close() {
  if (!folder_.IsOpen()) return;
  Owner().CloseHoldingPlace(*this);
  folder_.Close();
  place_ = -1;
  keep_ = false;
}

TakenEntry::~TakenEntry() { PutBack(); }

ErrorCode TakenEntry::Take(HoldingPlace& place, EntryName name, const AccessName& access) {
  PutBack();
  name_.assign(name.view());
  access_ = access;
  const ErrorCode error = place.Owner().TakeEntry(place, *this);
  if (error == 0) place_ = &place;
  return error;
}

ErrorCode TakenEntry::Describe(FileStatus& status) const {
  return place_->Owner().DescribeTaken(*this, status);
}

ErrorCode TakenEntry::OpenForReading(FileHandle& file) const { return place_->Owner().OpenTaken(*this, file); }

ErrorCode TakenEntry::Remove() {
  const ErrorCode error = place_->Owner().RemoveTaken(*this);
  if (error == 0) place_ = nullptr;
  return error;
}

void TakenEntry::PutBack() {
  if (place_ == nullptr) return;
  if (linked_) place_->Owner().DropLinkOfTaken(*this);
  linked_ = false;
  place_->Owner().PutBackTaken(*this);
  place_ = nullptr;
}

ErrorCode TakenEntry::LinkBeside(const FolderHandle& folder, EntryName name, const AccessName& access,
                                 FileStatus& linked) {
  if (linked_) place_->Owner().DropLinkOfTaken(*this);
  return place_->Owner().LinkBesideTaken(*this, folder, name, access, linked);
}

ErrorCode TakenEntry::ReplaceByLink() {
  // Where the link is placed and the entry then cannot be removed, the entry is put
  // back beside the link.
  const ErrorCode error = place_->Owner().PlaceLinkOfTaken(*this);
  if (error == 0) place_ = nullptr;
  return error;
}

WholeFileRead ReadWholeFile(const std::string& path, std::string& contents, size_t limit) {
  FileHandle file;
  if (const ErrorCode error = file.OpenNamedFile(path)) return {WholeFileRead::Step::Opening, error};
  contents.clear();
  char block[65536];
  for (;;) {
    size_t got = 0;
    if (const ErrorCode failed = file.Read(block, sizeof block, got)) return {WholeFileRead::Step::Reading, failed};
    const char* nul = static_cast<const char*>(std::memchr(block, 0, got));
    const size_t text = nul != nullptr ? size_t(nul - block) : got;
    if (text > limit - contents.size()) return {WholeFileRead::Step::Reading, FileTooLarge()};
    contents.append(block, text);
    if (nul != nullptr || got < sizeof block) break;
  }
  if (const ErrorCode error = file.Close()) return {WholeFileRead::Step::Reading, error};
  return {};
}

}  // namespace twinspot::platform
