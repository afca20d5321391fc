// An in-memory file system for unit tests: folders listed in the order their entries
// were made, files with contents, identities, times and link counts, and a record of
// every deletion. Changes made between the calls of the code under test stand for
// other programs at work.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace twinspot::testing {

class FakeEnv final : public platform::Env {
 public:
  FakeEnv();

  // Paths are relative to the root, which OpenNamedFolder knows as "/"; folders on the
  // way are made as needed.
  void AddFile(const std::string& path, const std::string& contents);
  // A second name for the file at existing.
  void AddLink(const std::string& existing, const std::string& path);
  // New bytes in place: the change time always moves, the modification time unless
  // it is put back.
  void Rewrite(const std::string& path, const std::string& contents, bool timeBack);
  // Another file under the same name.
  void Replace(const std::string& path, const std::string& contents);
  void Remove(const std::string& path);
  // Gives the file at path the identity of the one at other, as one file met through
  // two paths (a bind mount) would have.
  void SameIdentityAs(const std::string& path, const std::string& other);
  bool Exists(const std::string& path) const;

  // Every entry DeleteEntry removed, as "folder/name".
  std::vector<std::string> Deletions;

  ErrorCode OpenNamedFolder(const std::string& path, platform::FolderHandle& folder) override;
  ErrorCode OpenChildFolder(const platform::FolderHandle& parent, const std::string& name,
                            const platform::AccessName& access, platform::FolderHandle& folder) override;
  ErrorCode OpenParentFolder(const platform::FolderHandle& child, platform::FolderHandle& folder) override;
  void CloseFolder(platform::FolderHandle&) override {}
  ErrorCode ListFolder(const platform::FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) override;
  bool StatEntry(const platform::FolderHandle& folder, const std::string& name, const platform::AccessName& access,
                 FileStatus& status) override;
  bool DeleteEntry(const platform::FolderHandle& folder, const std::string& name,
                   const platform::AccessName& access) override;
  ErrorCode OpenEntry(const platform::FolderHandle& folder, const std::string& name,
                      const platform::AccessName& access, platform::FileHandle& file) override;
  ErrorCode ReadFile(const platform::FileHandle& file, void* buffer, size_t size, size_t& got) override;
  ErrorCode ReadFileAt(const platform::FileHandle& file, uint64_t offset, void* buffer, size_t size,
                       size_t& got) override;
  ErrorCode ReadFileCachedAt(const platform::FileHandle& file, uint64_t offset, void* buffer, size_t size,
                             size_t& got) override {
    return ReadFileAt(file, offset, buffer, size, got);  // all of it in memory
  }
  ErrorCode IdentifyFile(const platform::FileHandle& file, FileIdentity& id) override;
  ErrorCode CloseFile(intptr_t) override { return 0; }

 private:
  struct Node {
    bool folder = false;
    uint32_t parent = 0;
    std::string name;  // of a folder, for the deletion record
    std::vector<std::pair<std::string, uint32_t>> entries;
    std::string contents;
    FileIdentity id;
    int64_t time = 0, changeTime = 0;
    uint64_t links = 1;
  };
  struct OpenFile {
    uint32_t node;
    size_t offset = 0;
  };
  uint32_t NewNode(bool folder);
  uint32_t FolderOf(const std::string& path, std::string& name);  // makes the folders
  uint32_t Find(uint32_t folder, const std::string& name) const;
  uint32_t FindPath(const std::string& path) const;
  void Fill(platform::FolderHandle& handle, uint32_t node);
  uint32_t NodeOf(const platform::FolderHandle& handle) const { return uint32_t(Handle(handle)); }

  static constexpr uint32_t kNone = UINT32_MAX;
  std::deque<Node> nodes_;
  std::vector<OpenFile> files_;
  int64_t clock_ = 1000;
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
