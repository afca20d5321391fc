// One size group being sorted into classes of identical contents: its members' files, each
// opened once and checked to be the very file listed, and the book of the classes and
// errors found so far.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "engine/shared_listings.h"
#include "support/disk_turns.h"

namespace twinspot {

// Files are read and compared this many bytes at a time. Small blocks keep what was just
// read in the processor's cache while it is hashed and compared: larger ones make every
// byte travel through memory twice, and that costs more than the extra reads.
inline constexpr size_t kBlockSize = 16u << 10;
inline constexpr int32_t kNoClass = -1;

// What the sorting of a group finds, by member: the id each shares with its identical
// partners (new for every group) or kNoClass; the failure of an open or read (that
// member then has no class); whether it was set aside, read no more and nobody's twin
// without a failure (another file under its name, or one the reading plan gave up on);
// and the times of its file when it was first opened, before any of its bytes were read
// (a later opening could hide a change made between two readings), for the members that
// were opened.
struct GroupOutcome {
  std::vector<int32_t> classOf;
  std::vector<Status> errors;
  std::vector<uint8_t> setAside;  // bytes, not bits: members are set aside on several threads
  std::vector<std::optional<FileTimes>> opened;
};

// A listed file found identical to another, with its times as the comparison first
// opened it: what the checks before a deletion hold the file to.
struct ComparedFile {
  uint32_t item;
  FileTimes times;
};

// Positions [begin, end) in an array of members.
struct Range {
  uint32_t begin = 0, end = 0;
  uint32_t Size() const { return end - begin; }
};

// The members' files, each opened once and checked to be the very file listed, then read
// by position by whoever needs it.
class MemberFiles {
 public:
  // files: one handle a member, all closed; closed again when these are done. turns:
  // where reads that wait for the disk take their turn; null where they need none.
  // shared: found for these members; null where none was listed with another's identity.
  MemberFiles(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& members, uint64_t size,
              std::vector<platform::FileHandle>& files, DiskTurns* turns, const SharedListings* shared);
  ~MemberFiles();
  MemberFiles(const MemberFiles&) = delete;
  MemberFiles& operator=(const MemberFiles&) = delete;

  uint32_t Count() const { return uint32_t(members_.size()); }
  uint64_t Size() const { return size_; }
  const VerifiedFolders& Folders() const { return folders_; }

  bool IsOpen(uint32_t member) const { return files_[member].IsOpen(); }
  // Opens the member's file: its times as opened, before any of its bytes are read; none
  // where the file is nobody's twin (another file under its name, or a file of one link
  // that another member was listed with: one of the two was listed as it held the other's
  // file, and nothing tells which), and the failure where it cannot be opened.
  Result<std::optional<FileTimes>> Open(uint32_t member);
  void Close(uint32_t member) { static_cast<void>(files_[member].Close()); }  // only read
  const platform::FileHandle& File(uint32_t member) const { return files_[member]; }
  // Reads the member's next bytes from offset (how many arrived), what the page cache
  // holds at once and the rest in the disk's turn.
  Result<size_t> ReadAt(uint32_t member, uint64_t offset, char* buffer, size_t wanted) const;
  // Identical files end together: false for one that grew since the listing.
  bool EndsAtSize(uint32_t member) const;

 private:
  VerifiedFolders& folders_;
  const std::vector<const TFilesListItem*>& members_;
  const uint64_t size_;
  std::vector<platform::FileHandle>& files_;
  DiskTurns* const turns_;
  const SharedListings* const shared_;
};

// What the sorting of a group has found so far, kept in its outcome as it is found.
class OutcomeBook {
 public:
  // Every member starts readable, without a class; ids come from nextClass.
  OutcomeBook(GroupOutcome& outcome, uint32_t members, int32_t& nextClass);

  // Whether the member is still to be read: nothing failed and it was not set aside.
  bool Readable(uint32_t member) const { return outcome_.errors[member].IsOk() && outcome_.setAside[member] == 0; }
  void Fail(uint32_t member, Status failure) { outcome_.errors[member] = failure; }
  void SetAside(uint32_t member) { outcome_.setAside[member] = 1; }
  // Only the first opening's times count: a later one could hide a change made between
  // two readings.
  void Opened(uint32_t member, FileTimes times) {
    if (!outcome_.opened[member]) outcome_.opened[member] = times;
  }

  int32_t ClassOf(uint32_t member) const { return outcome_.classOf[member]; }
  void SetClass(uint32_t member, int32_t id) { outcome_.classOf[member] = id; }
  // Ids are new for every call and never reused.
  int32_t NewClass() { return nextClass_++; }

 private:
  GroupOutcome& outcome_;
  int32_t& nextClass_;
};

// One size group being sorted: its members' files and the book of what they were found to
// be, and what ties the two (a failed open or read is kept; a member not readable is
// opened no more).
class GroupCall {
 public:
  // As for MemberFiles; outcome and nextClass as for OutcomeBook.
  GroupCall(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& members, uint64_t size,
            GroupOutcome& outcome, int32_t& nextClass, std::vector<platform::FileHandle>& files,
            const std::function<void()>& betweenBlocks, DiskTurns* turns = nullptr,
            const SharedListings* shared = nullptr);

  uint32_t Count() const { return files_.Count(); }
  uint64_t Size() const { return files_.Size(); }
  MemberFiles& Files() { return files_; }
  const MemberFiles& Files() const { return files_; }
  OutcomeBook& Book() { return book_; }
  const OutcomeBook& Book() const { return book_; }

  // Opens the member's file unless it is open; false when it is not readable (a failure
  // is kept as its error; a file that is nobody's twin is set aside). Members may be
  // opened on several threads at once only where the folders are held whole.
  bool Open(uint32_t member);
  // Opens the members batch names; positions gets the indices into batch of those open.
  void OpenEach(const std::vector<uint32_t>& batch, std::vector<uint32_t>& positions);
  // Reads as MemberFiles::ReadAt does; on a failure the member is closed, keeps the
  // failure and is no longer readable. (Readers on several threads at once read through
  // Files() and decide afterwards which failure counts.)
  Result<size_t> Read(uint32_t member, uint64_t offset, char* buffer, size_t wanted);
  // The member is read no more and is nobody's twin, without a failure: one that failed
  // where the reading plan would not have read it.
  void SetAside(uint32_t member) {
    files_.Close(member);
    book_.SetAside(member);
  }
  // Between two blocks read on the calling thread, so that the console can show what it
  // holds while a long comparison goes on.
  void BetweenBlocks() const {
    if (betweenBlocks_) betweenBlocks_();
  }

 private:
  MemberFiles files_;
  OutcomeBook book_;
  const std::function<void()>& betweenBlocks_;
};

}  // namespace twinspot
