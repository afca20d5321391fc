// What FileHandle and FolderHandle do the same way on every platform, around the
// platform's own release.
#include "platform/platform.h"

#include <cstring>

namespace twinspot::platform {

FileHandle::~FileHandle() {
  if (owned_ && handle_ != -1) Release(handle_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (owned_ && handle_ != -1) Release(handle_);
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
  return owned_ ? Release(handle) : 0;
}

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), id_(other.id_) {
  other.handle_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    id_ = other.id_;
    other.handle_ = -1;
  }
  return *this;
}

ErrorCode ReadWholeFile(const std::string& path, std::string& contents, bool& opened, size_t limit) {
  FileHandle file;
  const ErrorCode error = file.OpenNamedFile(path);
  opened = error == 0;
  if (!opened) return error;
  contents.clear();
  char block[65536];
  for (;;) {
    size_t got = 0;
    if (const ErrorCode failed = file.Read(block, sizeof block, got)) return failed;
    const char* nul = static_cast<const char*>(std::memchr(block, 0, got));
    const size_t text = nul != nullptr ? size_t(nul - block) : got;
    if (text > limit - contents.size()) return FileTooLarge();
    contents.append(block, text);
    if (nul != nullptr || got < sizeof block) break;
  }
  return file.Close();
}

}  // namespace twinspot::platform
