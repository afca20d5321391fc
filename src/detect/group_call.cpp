#include "detect/group_call.h"

namespace twinspot {

GroupCall::GroupCall(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& members, uint64_t size,
                     GroupOutcome& outcome, int32_t& nextClass, std::vector<platform::FileHandle>& files,
                     const std::function<void()>& betweenBlocks, DiskTurns* turns, const SharedListings* shared)
    : folders_(folders),
      members_(members),
      size_(size),
      classOf_(outcome.classOf),
      errors_(outcome.errors),
      setAside_(outcome.setAside),
      opened_(outcome.opened),
      nextClass_(nextClass),
      files_(files),
      betweenBlocks_(betweenBlocks),
      turns_(turns != nullptr && turns->Limited() ? turns : nullptr),
      shared_(shared) {
  classOf_.assign(members.size(), kNoClass);
  errors_.assign(members.size(), Status::Ok());
  setAside_.assign(members.size(), 0);
  opened_.assign(members.size(), std::nullopt);
  if (files.size() < members.size()) files.resize(members.size());
}

GroupCall::~GroupCall() {
  for (uint32_t member = 0; member < Count(); ++member) Close(member);
}

bool GroupCall::Open(uint32_t member) {
  if (!Readable(member)) return false;
  if (files_[member].IsOpen()) return true;
  const Result<ListedOpening> opening = folders_.OpenForReading(*members_[member], files_[member]);
  if (!opening.IsOk()) {
    errors_[member] = opening.Failure();
    return false;
  }
  // Another file under a member's name is no failure: it is just nobody's twin.
  if (opening->ReplacedSinceListed) {
    setAside_[member] = 1;
    return false;
  }
  if (shared_ != nullptr && shared_->Shared(member) && opening->Opened.LinkCount < 2) {
    // Two names hold one file at once only as two of its links. With one link, at most
    // one of the names held it as they were looked at, and the other may be opening it
    // under its own name just now: neither is anybody's twin, whichever is opened first,
    // so that what the listing says decides, not the order of the opening threads.
    SetAside(member);
    return false;
  }
  if (!opened_[member]) opened_[member] = opening->Opened.Times();
  return true;
}

void GroupCall::OpenEach(const std::vector<uint32_t>& batch, std::vector<uint32_t>& positions) {
  positions.clear();
  for (uint32_t slot = 0; slot < batch.size(); ++slot)
    if (Open(batch[slot])) positions.push_back(slot);
}

Result<size_t> GroupCall::ReadFrom(const platform::FileHandle& file, uint64_t offset, char* buffer,
                                   size_t wanted) const {
  if (turns_ == nullptr) return file.ReadAt(offset, buffer, wanted);
  const Result<size_t> cached = file.ReadCachedAt(offset, buffer, wanted);
  if (!cached.IsOk() || *cached == wanted) return cached;
  // The rest is not in memory, or the file ends: only the disk can tell.
  const DiskTurns::Turn turn(*turns_, file.DiskPlace(offset + *cached));
  const Result<size_t> more = file.ReadAt(offset + *cached, buffer + *cached, wanted - *cached);
  if (!more.IsOk()) return more;
  return *cached + *more;
}

Result<size_t> GroupCall::Read(uint32_t member, uint64_t offset, char* buffer, size_t wanted) {
  Result<size_t> got = ReadFrom(files_[member], offset, buffer, wanted);
  if (!got.IsOk()) {
    errors_[member] = got.Failure();
    Close(member);
  }
  return got;
}

bool GroupCall::EndsAtSize(uint32_t member) const {
  char probe;
  const Result<size_t> got = ReadFrom(files_[member], size_, &probe, 1);
  return got.IsOk() && *got == 0;
}

}  // namespace twinspot
