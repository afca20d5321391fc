#include "scan/files_list.h"

#include <cstring>
#include <utility>

#include "support/failure.h"

namespace twinspot {

void TFilesList::Restart() {
  Clear();
  totalSize_ = 0;
}

Result<uint32_t> TFilesList::AddFolder(TFolder folder) {
  // An item names its folder in 29 bits: half a billion folders, far more than a list
  // that fits in memory holds.
  if (folders_.size() == TFilesListItem::kMostFolders) return Status::Failed(kOutOfMemory);
  folders_.push_back(std::move(folder));
  return uint32_t(folders_.size() - 1);
}

Status TFilesList::AddFile(uint32_t folder, const TSearchRec& entry) {
  const Result<uint32_t> name = names_.Add(entry.Name);
  if (!name.IsOk()) return name.Failure();
  TFilesListItem item{*name, folder, 0, entry.Size, entry.Id.Inode};
  TFolder& in = folders_[folder];
  if (entry.Id != FileIdentity{} && !in.EntryDeviceSet) {
    in.EntryDevice = entry.Id.Device;
    in.EntryDeviceSet = true;
  }
  if (entry.Id == FileIdentity{} || !in.KeepsIdentities) item.Marks |= kNoIdentity;
  else if (entry.Id.Device != in.EntryDevice) {
    item.Marks |= kOwnDevice;
    devices_.emplace(item.NameOffset, entry.Id.Device);
  }
  if (!entry.Access.Empty()) {
    item.Marks |= kOwnAccessName;
    accessNames_.emplace(item.NameOffset, entry.Access);
  }
  items_.push_back(item);
  totalSize_ += entry.Size;
  return Status::Ok();
}

FileIdentity TFilesList::Identity(const TFilesListItem& item) const {
  if (item.Marks & kNoIdentity) return {};
  const uint64_t device = (item.Marks & kOwnDevice) ? devices_.at(item.NameOffset) : folders_[item.Dir].EntryDevice;
  return FileIdentity{device, item.Inode};
}

const platform::AccessName& TFilesList::Access(const TFilesListItem& item) const {
  static const platform::AccessName kNameAlone;
  return (item.Marks & kOwnAccessName) ? accessNames_.at(item.NameOffset) : kNameAlone;
}

std::string_view TFilesList::LayNamesInOrder(const std::vector<uint32_t>& order) {
  // Room for the very names the arena holds: neither this nor an Add below can fail.
  NameArena laid;
  static_cast<void>(laid.Reserve(names_.All().size()));
  std::unordered_map<uint32_t, uint64_t> devices;
  std::unordered_map<uint32_t, platform::AccessName> accessNames;
  // What is kept by an item's name follows it to its new place.
  auto move = [&](TFilesListItem& item) {
    const uint32_t to = laid.Add(NameOf(item)).Value();
    if (item.Marks & kOwnDevice) devices.emplace(to, devices_.at(item.NameOffset));
    if (item.Marks & kOwnAccessName) accessNames.emplace(to, std::move(accessNames_.at(item.NameOffset)));
    item.NameOffset = to;
  };
  std::vector<bool> isLaid(items_.size(), false);
  for (uint32_t i : order) {
    move(items_[i]);
    isLaid[i] = true;
  }
  const size_t bytes = laid.All().size();
  for (uint32_t i = 0; i < items_.size(); ++i)
    if (!isLaid[i]) move(items_[i]);
  names_ = std::move(laid);
  devices_ = std::move(devices);
  accessNames_ = std::move(accessNames);
  return names_.All().substr(0, bytes);
}

void TFilesList::Clear() {
  items_.clear();
  names_.Clear();
  devices_.clear();
  accessNames_.clear();
  folders_.clear();
  folders_.shrink_to_fit();
  openFolders_.clear();
}

void TFilesList::AppendRelativeDir(std::string& out, uint32_t folder) const {
  // Filled from its end, one folder at a time up the parents: no recursion, whatever
  // the depth.
  const size_t start = out.size();
  out.resize(start + folders_[folder].TextLength);
  char* const first = out.data() + start;
  char* end = out.data() + out.size();
  for (uint32_t f = folder;; f = folders_[f].Parent) {
    const std::string& name = folders_[f].Name;
    end -= name.size();
    std::memcpy(end, name.data(), name.size());
    if (end == first) break;
    *--end = platform::PathDelimiter();
  }
}

void TFilesList::AppendRelativePath(std::string& out, const TFilesListItem& item) const {
  const size_t start = out.size();
  AppendRelativeDir(out, item.Dir);
  if (out.size() != start) out.push_back(platform::PathDelimiter());
  out.append(NameOf(item));
}

}  // namespace twinspot
