#include "scan/files_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/failure.h"
#include "support/text.h"
#include "support/worker_pool.h"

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

std::string_view TFilesList::LayNamesInOrder(const std::vector<uint32_t>& order, WorkerPool& pool) {
  // Room for the very names the arena holds: nothing below can fail.
  NameArena laid;
  static_cast<void>(laid.Reserve(names_.All().size()));
  std::vector<bool> isLaid(items_.size(), false);
  for (uint32_t i : order) isLaid[i] = true;
  // What is kept by an item's name follows it to its new place: the few items that keep
  // something, with where their names were.
  std::vector<std::pair<uint32_t, uint32_t>> keeping;
  for (uint32_t i = 0; i < items_.size(); ++i)
    if (items_[i].Marks & (kOwnDevice | kOwnAccessName)) keeping.emplace_back(i, items_[i].NameOffset);
  // In pieces of the order, then of the items not in it: the bytes of every piece are
  // counted, then every piece is copied to its place, each piece on any thread. A
  // million names read from all over the arena take a thread a tenth of a second.
  constexpr size_t kPiece = 4096;
  const size_t orderPieces = (order.size() + kPiece - 1) / kPiece;
  const size_t pieces = orderPieces + (items_.size() + kPiece - 1) / kPiece;
  auto forEachIn = [&](size_t piece, auto&& each) {
    if (piece < orderPieces) {
      const size_t end = std::min(order.size(), (piece + 1) * kPiece);
      for (size_t k = piece * kPiece; k < end; ++k) each(items_[order[k]]);
      return;
    }
    const size_t from = (piece - orderPieces) * kPiece, end = std::min(items_.size(), from + kPiece);
    for (size_t i = from; i < end; ++i)
      if (!isLaid[i]) each(items_[i]);
  };
  std::vector<size_t> start(pieces + 1, 0);
  pool.ParallelFor(pieces, [&](size_t piece) {
    size_t bytes = 0;
    forEachIn(piece, [&](const TFilesListItem& item) { bytes += NameOf(item).size() + 1; });
    start[piece + 1] = bytes;
  });
  for (size_t piece = 0; piece < pieces; ++piece) start[piece + 1] += start[piece];
  char* const room = laid.ExtendReserved(start[pieces]);
  pool.ParallelFor(pieces, [&](size_t piece) {
    size_t at = start[piece];
    forEachIn(piece, [&](TFilesListItem& item) {
      const std::string_view name = NameOf(item);
      std::memcpy(room + at, name.data(), name.size() + 1);
      item.NameOffset = uint32_t(at);
      at += name.size() + 1;
    });
  });
  std::unordered_map<uint32_t, uint64_t> devices;
  std::unordered_map<uint32_t, platform::AccessName> accessNames;
  for (const auto& [i, was] : keeping) {
    const uint32_t to = items_[i].NameOffset;
    if (items_[i].Marks & kOwnDevice) devices.emplace(to, devices_.at(was));
    if (items_[i].Marks & kOwnAccessName) accessNames.emplace(to, std::move(accessNames_.at(was)));
  }
  names_ = std::move(laid);
  devices_ = std::move(devices);
  accessNames_ = std::move(accessNames);
  return names_.All().substr(0, start[orderPieces]);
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
  const size_t start = out.size();
  out.resize(start + folders_[folder].TextLength);
  WriteRelativeDir(out.data() + start, folder);
}

char* TFilesList::WriteRelativeDir(char* out, uint32_t folder) const {
  // Filled from its end, one folder at a time up the parents: no recursion, whatever
  // the depth.
  char* const first = out;
  char* const last = out + folders_[folder].TextLength;
  char* end = last;
  for (uint32_t f = folder;; f = folders_[f].Parent) {
    const std::string& name = folders_[f].Name;
    end -= name.size();
    std::memcpy(end, name.data(), name.size());
    if (end == first) break;
    *--end = platform::PathDelimiter();
  }
  return last;
}

void TFilesList::AppendRelativePath(std::string& out, const TFilesListItem& item) const {
  const std::string_view name = NameOf(item);
  const size_t start = out.size();
  out.resize(start + RelativePathSize(item, name.size()));
  WriteRelativePath(out.data() + start, item, name);
}

char* TFilesList::WriteRelativePath(char* out, const TFilesListItem& item, std::string_view name) const {
  out = WriteRelativeDir(out, item.Dir);
  if (folders_[item.Dir].TextLength != 0) *out++ = platform::PathDelimiter();
  return WriteText(out, name);
}

}  // namespace twinspot
