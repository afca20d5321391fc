#include "engine/group_call.h"

namespace twinspot {

MemberFiles::MemberFiles(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& members, uint64_t size,
                         std::vector<platform::FileHandle>& files, DiskTurns* turns, const SharedListings* shared)
    : folders_(folders),
      members_(members),
      size_(size),
      files_(files),
      turns_(turns != nullptr && turns->Limited() ? turns : nullptr),
      shared_(shared) {
  if (files.size() < members.size()) files.resize(members.size());
}

MemberFiles::~MemberFiles() {
  for (uint32_t member = 0; member < Count(); ++member) Close(member);
}

Result<std::optional<FileTimes>> MemberFiles::Open(uint32_t member) {
  const Result<ListedOpening> opening = folders_.OpenForReading(*members_[member], files_[member]);
  if (!opening.IsOk()) return opening.Failure();
  // Another file under a member's name is no failure: it is just nobody's twin.
  if (opening->ReplacedSinceListed) return std::optional<FileTimes>();
  // Two names hold one file at once only as two of its links. With one link, at most one
  // of the names held it as they were looked at, and the other may be opening it under
  // its own name just now: neither is anybody's twin, whichever is opened first, so that
  // what the listing says decides, not the order of the opening threads.
  if (shared_ != nullptr && shared_->Shared(member) && opening->Opened.LinkCount < 2)
    return std::optional<FileTimes>();
  return std::optional<FileTimes>(opening->Opened.Times());
}

Result<size_t> MemberFiles::ReadAt(uint32_t member, uint64_t offset, char* buffer, size_t wanted) const {
  const platform::FileHandle& file = files_[member];
  if (turns_ == nullptr) return file.ReadAt(offset, buffer, wanted);
  const Result<size_t> cached = file.ReadCachedAt(offset, buffer, wanted);
  if (!cached.IsOk() || *cached == wanted) return cached;
  // The rest is not in memory, or the file ends: only the disk can tell.
  const DiskTurns::Turn turn(*turns_, file.DiskPlace(offset + *cached));
  const Result<size_t> more = file.ReadAt(offset + *cached, buffer + *cached, wanted - *cached);
  if (!more.IsOk()) return more;
  return *cached + *more;
}

bool MemberFiles::EndsAtSize(uint32_t member) const {
  char probe;
  const Result<size_t> got = ReadAt(member, size_, &probe, 1);
  return got.IsOk() && *got == 0;
}

OutcomeBook::OutcomeBook(GroupOutcome& outcome, uint32_t members, int32_t& nextClass)
    : outcome_(outcome), nextClass_(nextClass) {
  outcome_.classOf.assign(members, kNoClass);
  outcome_.errors.assign(members, Status::Ok());
  outcome_.setAside.assign(members, 0);
  outcome_.opened.assign(members, std::nullopt);
}

GroupCall::GroupCall(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& members, uint64_t size,
                     GroupOutcome& outcome, int32_t& nextClass, std::vector<platform::FileHandle>& files,
                     const std::function<void()>& betweenBlocks, DiskTurns* turns, const SharedListings* shared)
    : files_(folders, members, size, files, turns, shared),
      book_(outcome, uint32_t(members.size()), nextClass),
      betweenBlocks_(betweenBlocks) {}

bool GroupCall::Open(uint32_t member) {
  if (!book_.Readable(member)) return false;
  if (files_.IsOpen(member)) return true;
  const Result<std::optional<FileTimes>> opened = files_.Open(member);
  if (!opened.IsOk()) {
    book_.Fail(member, opened.Failure());
    return false;
  }
  if (!*opened) {
    SetAside(member);
    return false;
  }
  book_.Opened(member, **opened);
  return true;
}

void GroupCall::OpenEach(const std::vector<uint32_t>& batch, std::vector<uint32_t>& positions) {
  positions.clear();
  for (uint32_t slot = 0; slot < batch.size(); ++slot)
    if (Open(batch[slot])) positions.push_back(slot);
}

Result<size_t> GroupCall::Read(uint32_t member, uint64_t offset, char* buffer, size_t wanted) {
  Result<size_t> got = files_.ReadAt(member, offset, buffer, wanted);
  if (!got.IsOk()) {
    book_.Fail(member, got.Failure());
    files_.Close(member);
  }
  return got;
}

}  // namespace twinspot
