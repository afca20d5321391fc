#include "fake_env.h"

#include <algorithm>
#include <cstring>

namespace twinspot::testing {

FakeEnv::FakeEnv() { NewNode(true); }

uint32_t FakeEnv::NewNode(bool folder) {
  nodes_.emplace_back();
  Node& node = nodes_.back();
  node.folder = folder;
  node.id = FileIdentity{7, nodes_.size()};
  node.time = node.changeTime = ++clock_;
  return uint32_t(nodes_.size() - 1);
}

uint32_t FakeEnv::Find(uint32_t folder, const std::string& name) const {
  for (const auto& [entry, node] : nodes_[folder].entries)
    if (entry == name) return node;
  return kNone;
}

uint32_t FakeEnv::FolderOf(const std::string& path, std::string& name) {
  uint32_t folder = 0;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string part = path.substr(start, slash - start);
    uint32_t next = Find(folder, part);
    if (next == kNone) {
      next = NewNode(true);
      nodes_[next].parent = folder;
      nodes_[next].name = part;
      nodes_[folder].entries.emplace_back(part, next);
    }
    folder = next;
  }
  name = path.substr(start);
  return folder;
}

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

void FakeEnv::AddFile(const std::string& path, const std::string& contents) {
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  const uint32_t file = NewNode(false);
  nodes_[file].contents = contents;
  nodes_[folder].entries.emplace_back(name, file);
}

void FakeEnv::AddLink(const std::string& existing, const std::string& path) {
  const uint32_t file = FindPath(existing);
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  nodes_[folder].entries.emplace_back(name, file);
  ++nodes_[file].links;
  nodes_[file].changeTime = ++clock_;
}

void FakeEnv::Rewrite(const std::string& path, const std::string& contents, bool timeBack) {
  Node& file = nodes_[FindPath(path)];
  file.contents = contents;
  file.changeTime = ++clock_;
  if (!timeBack) file.time = file.changeTime;
}

void FakeEnv::Replace(const std::string& path, const std::string& contents) {
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  const uint32_t file = NewNode(false);
  nodes_[file].contents = contents;
  for (auto& entry : nodes_[folder].entries)
    if (entry.first == name) entry.second = file;
}

void FakeEnv::Remove(const std::string& path) {
  std::string name;
  const uint32_t folder = FolderOf(path, name);
  auto& entries = nodes_[folder].entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; }),
                entries.end());
}

void FakeEnv::SameIdentityAs(const std::string& path, const std::string& other) {
  nodes_[FindPath(path)].id = nodes_[FindPath(other)].id;
}

bool FakeEnv::Exists(const std::string& path) const { return FindPath(path) != kNone; }

void FakeEnv::Fill(platform::FolderHandle& handle, uint32_t node) {
  Handle(handle) = node;
  Identity(handle) = nodes_[node].id;
}

ErrorCode FakeEnv::OpenNamedFolder(const std::string& path, platform::FolderHandle& folder) {
  if (path != "/") return kFileNotFound;
  Fill(folder, 0);
  return 0;
}

ErrorCode FakeEnv::OpenChildFolder(const platform::FolderHandle& parent, const std::string& name,
                                   const platform::AccessName&, platform::FolderHandle& folder) {
  const uint32_t node = Find(NodeOf(parent), name);
  if (node == kNone) return kFileNotFound;
  if (!nodes_[node].folder) return 3;
  Fill(folder, node);
  return 0;
}

ErrorCode FakeEnv::OpenParentFolder(const platform::FolderHandle& child, platform::FolderHandle& folder) {
  Fill(folder, nodes_[NodeOf(child)].parent);
  return 0;
}

ErrorCode FakeEnv::ListFolder(const platform::FolderHandle& folder, std::vector<TSearchRec>& entries, size_t& count) {
  count = 0;
  auto add = [&](const std::string& name, const Node* file) {
    if (count == entries.size()) entries.emplace_back();
    TSearchRec& entry = entries[count++];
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
  for (const auto& [name, node] : nodes_[NodeOf(folder)].entries) add(name, &nodes_[node]);
  return 0;
}

bool FakeEnv::StatEntry(const platform::FolderHandle& folder, const std::string& name, const platform::AccessName&,
                        FileStatus& status) {
  const uint32_t node = Find(NodeOf(folder), name);
  if (node == kNone) return false;
  const Node& file = nodes_[node];
  status = FileStatus{!file.folder, file.id, file.contents.size(), file.time, file.changeTime, file.links};
  return true;
}

bool FakeEnv::DeleteEntry(const platform::FolderHandle& folder, const std::string& name,
                          const platform::AccessName&) {
  const uint32_t node = Find(NodeOf(folder), name);
  if (node == kNone) return false;
  --nodes_[node].links;
  auto& entries = nodes_[NodeOf(folder)].entries;
  entries.erase(std::find(entries.begin(), entries.end(), std::make_pair(name, node)));
  const std::string& folderName = nodes_[NodeOf(folder)].name;
  Deletions.push_back(folderName.empty() ? name : folderName + "/" + name);
  return true;
}

ErrorCode FakeEnv::OpenEntry(const platform::FolderHandle& folder, const std::string& name,
                             const platform::AccessName&, platform::FileHandle& file) {
  const uint32_t node = Find(NodeOf(folder), name);
  if (node == kNone) return kFileNotFound;
  files_.push_back(OpenFile{node});
  Adopt(file, intptr_t(files_.size() - 1));
  return 0;
}

ErrorCode FakeEnv::ReadFile(const platform::FileHandle& file, void* buffer, size_t size, size_t& got) {
  OpenFile& open = files_[size_t(Handle(file))];
  const ErrorCode error = ReadFileAt(file, open.offset, buffer, size, got);
  open.offset += got;
  return error;
}

ErrorCode FakeEnv::ReadFileAt(const platform::FileHandle& file, uint64_t offset, void* buffer, size_t size,
                              size_t& got) {
  const std::string& contents = nodes_[files_[size_t(Handle(file))].node].contents;
  const size_t from = size_t(std::min<uint64_t>(offset, contents.size()));
  got = std::min(size, contents.size() - from);
  std::memcpy(buffer, contents.data() + from, got);
  return 0;
}

ErrorCode FakeEnv::IdentifyFile(const platform::FileHandle& file, FileIdentity& id) {
  id = nodes_[files_[size_t(Handle(file))].node].id;
  return 0;
}

bool FakeKeys::ReadInputEvent(TInputEvent& event) {
  if (next_ == events_.size()) return false;
  event = events_[next_++];
  return true;
}

}  // namespace twinspot::testing
