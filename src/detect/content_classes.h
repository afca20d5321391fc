// Sorts a group of same-size files into classes of identical contents. The files are read
// in step, block by block, and split by a hash of each block as soon as their blocks
// differ, so every file is read about once and only as far as it has a partner; the
// members that hash alike to the end are then compared byte for byte. A group larger than
// the open-file budget is first split by hashes of each file's leading bytes, one file
// open at a time, and a few large files are compared over stretches of bytes at once
// when helpers are given. Files are identical only when every byte is equal and they end
// together: no hash ever decides that alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"

namespace twinspot {

class ContentClassifier {
 public:
  static constexpr int32_t kUnique = -1;
  // Files are read and compared this many bytes at a time. Small blocks keep what was
  // just read in the processor's cache while it is hashed and compared: larger ones make
  // every byte travel through memory twice, and that costs more than the extra reads.
  static constexpr size_t kBlockSize = 16u << 10;

  // Reading in step keeps a block of every member; beyond a few hundred members those
  // blocks no longer stay in the processor's cache and every byte read travels through
  // memory twice (256 blocks are 4 MiB). Larger groups are hashed in step instead.
  static constexpr size_t kMostBlocksHeld = 256;

  // Holds at most openFiles files open at once and a block of at most blocksHeld of them
  // (never fewer than two of either).
  explicit ContentClassifier(size_t openFiles = DefaultOpenFiles(), size_t blocksHeld = kMostBlocksHeld);

  // A quarter of what the process may hold open, less a few for the standard streams
  // and the report, which count even at the smallest limits: room stays for the
  // folders; at least two.
  static size_t DefaultOpenFiles();

  // For files that all had size bytes when listed: classOf the id each shares with its
  // identical partners (ids are new for every call and never reused), or kUnique; errors
  // the code of a failed open or read (that member then has no class). A file that has
  // grown since the listing is no partner of one that has not.
  // The files are reached through folders.
  void Classify(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files, uint64_t size,
                std::vector<int32_t>& classOf, std::vector<ErrorCode>& errors);
  // Runs between any two blocks read, so that the console can show what it holds while
  // a long comparison goes on.
  void SetBetweenBlocks(std::function<void()> call) { betweenBlocks_ = std::move(call); }
  // Threads beside the caller's that share the work of a group larger than the open-file
  // budget (its members hashed, a file open each) and of a few large files (a stretch of
  // bytes each, every file open); only for folders that several threads may use at once.
  // The files they hold open come out of the caller's budget.
  void SetHelpers(unsigned helpers) { helpers_ = helpers; }

 private:
  // Positions [begin, end) in one of the index arrays below.
  struct Range {
    uint32_t begin = 0, end = 0;
    uint32_t Size() const { return end - begin; }
  };

  int32_t NewClass() { return nextClass_++; }
  void BetweenBlocks() {
    if (betweenBlocks_) betweenBlocks_();
  }
  // The one place a member's file is opened.
  ErrorCode Open(uint32_t member, platform::FileHandle& file);

  // A few large files, compared by the helpers too, each over a stretch of bytes.
  void ClassifyInStretches(unsigned stretches);

  // Groups larger than the budget: buckets of order_ split by hashes of ever longer
  // leading parts, one file open at a time.
  void SplitByPrefixes();
  Range HashPrefixes(Range bucket, uint64_t hashed, uint64_t extent);
  // alone: on the calling thread, with no helpers at work.
  void HashPrefix(uint32_t member, uint64_t hashed, uint64_t extent, char* scratch, bool alone);
  void SettleBucket(Range bucket, uint64_t extent);
  void Settle(Range members);

  // A bucket held open: split by the hash of every block, candidates collected.
  void HashInStep(Range bucket);
  Range HashBlock(Range part, size_t wanted);
  void PlaceRun(Range run, size_t wanted, uint64_t end);

  // Confirms members[run] byte for byte, reading them in step with a leader.
  void Confirm(std::vector<uint32_t>& members, Range run);

  // One round a block, over the parts of positions_ still together, until none is left;
  // split(part, wanted, end) moves what stays together into nextParts_.
  template <typename SplitPart>
  void InRounds(SplitPart split);

  // Reading batch_ in step, a block for each; slots are positions in batch_, parts ranges
  // of positions_.
  void ReadInStep();
  void MakeSlots();
  void StartParts();
  Range ReadBlock(Range part, size_t wanted);
  void SplitByBlock(Range part);
  void SplitByRepresentatives(Range part);
  void Place(Range piece, size_t wanted, uint64_t end);
  void Finish(Range piece);
  Range SplitByEnd(Range piece);
  bool Led(Range piece) const;
  void AssignClass(Range piece);
  void SetAside(Range piece);
  bool SameBlock(uint32_t slotA, uint32_t slotB) const;
  char* Slot(uint32_t slot) { return buffers_.data() + size_t(slot) * slotSize_; }
  const char* Slot(uint32_t slot) const { return buffers_.data() + size_t(slot) * slotSize_; }

  std::function<void()> betweenBlocks_;
  unsigned helpers_ = 0;
  std::vector<char> helperScratch_;  // a block for each helper
  const size_t openFiles_;
  const size_t readInStep_;  // members that get a block each
  int32_t nextClass_ = 0;

  // The call in progress.
  VerifiedFolders* folders_ = nullptr;
  const std::vector<const TFilesListItem*>* members_ = nullptr;
  std::vector<int32_t>* classOf_ = nullptr;
  std::vector<ErrorCode>* errors_ = nullptr;
  uint64_t size_ = 0;

  // By member.
  std::vector<uint32_t> order_;
  std::vector<uint64_t> prefixHash_;
  std::vector<Range> buckets_, laterBuckets_;
  std::vector<char> scratch_;  // the block read when hashing
  std::vector<uint32_t> candidates_;
  std::vector<Range> candidateRuns_;  // ranges of candidates_
  // While confirming, the leader is slot 0 of every batch.
  bool leading_ = false;
  int32_t leaderClass_ = kUnique;
  std::vector<uint32_t> setAside_;

  // Reading in step, by slot.
  std::vector<uint32_t> batch_;
  std::vector<platform::FileHandle> files_;
  std::vector<char> buffers_;
  size_t slotSize_ = kBlockSize;  // a block, or the whole of a smaller file
  std::vector<size_t> lengths_;
  std::vector<uint64_t> blockHash_;  // of every block read so far
  std::vector<uint32_t> positions_;
  std::vector<Range> parts_, nextParts_, pieces_;
};

}  // namespace twinspot
