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
      opened_(outcome.opened),
      nextClass_(nextClass),
      files_(files),
      betweenBlocks_(betweenBlocks),
      turns_(turns != nullptr && turns->Limited() ? turns : nullptr),
      shared_(shared) {
  classOf_.assign(members.size(), kNoClass);
  errors_.assign(members.size(), 0);
  opened_.assign(members.size(), std::nullopt);
  if (files.size() < members.size()) files.resize(members.size());
}

GroupCall::~GroupCall() {
  for (uint32_t member = 0; member < Count(); ++member) files_[member].Close();
  // Another file under a member's name is no failure: it is just nobody's twin.
  for (ErrorCode& error : errors_)
    if (error == kReplacedSinceListed) error = 0;
}

bool GroupCall::Open(uint32_t member) {
  if (errors_[member] != 0) return false;
  if (files_[member].IsOpen()) return true;
  FileStatus opened;
  errors_[member] = folders_.OpenForReading(*members_[member], files_[member], opened);
  if (errors_[member] == 0 && shared_ != nullptr && shared_->Shared(member) && opened.LinkCount < 2) {
    // Two names hold one file at once only as two of its links. With one link, at most
    // one of the names held it as they were looked at, and the other may be opening it
    // under its own name just now: neither is anybody's twin, whichever is opened first,
    // so that what the listing says decides, not the order of the opening threads.
    files_[member].Close();
    errors_[member] = kReplacedSinceListed;
  }
  if (errors_[member] != 0) return false;
  if (!opened_[member]) opened_[member] = opened.Times();
  return true;
}

void GroupCall::OpenEach(const std::vector<uint32_t>& batch, std::vector<uint32_t>& positions) {
  positions.clear();
  for (uint32_t slot = 0; slot < batch.size(); ++slot)
    if (Open(batch[slot])) positions.push_back(slot);
}

ErrorCode GroupCall::ReadFrom(const platform::FileHandle& file, uint64_t offset, char* buffer, size_t wanted,
                              size_t& got) const {
  if (turns_ == nullptr) return file.ReadAt(offset, buffer, wanted, got);
  ErrorCode error = file.ReadCachedAt(offset, buffer, wanted, got);
  if (error != 0 || got == wanted) return error;
  // The rest is not in memory, or the file ends: only the disk can tell.
  const DiskTurns::Turn turn(*turns_, file.DiskPlace(offset + got));
  size_t more = 0;
  error = file.ReadAt(offset + got, buffer + got, wanted - got, more);
  got += more;
  return error;
}

bool GroupCall::Read(uint32_t member, uint64_t offset, char* buffer, size_t wanted, size_t& got) {
  errors_[member] = ReadFrom(files_[member], offset, buffer, wanted, got);
  if (errors_[member] == 0) return true;
  files_[member].Close();
  return false;
}

bool GroupCall::EndsAtSize(uint32_t member) const {
  char probe;
  size_t got = 0;
  return ReadFrom(files_[member], size_, &probe, 1, got) == 0 && got == 0;
}

}  // namespace twinspot
