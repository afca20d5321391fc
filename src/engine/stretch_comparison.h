// A few large files of one size compared on several threads at once, each thread over
// its own stretch of bytes, so that one group of large files uses more than one core.
// Every stretch reads the members through the same handles, so all read the same files.
//
// Whatever the count of stretches and the order they read in, a member's failed read
// counts exactly when the member is alike with another in every block both could read,
// and they end together: then only the unread block leaves open whether they are twins.
// A member that differs from every other where both could be read is nobody's twin,
// and its failure does not count. Of the failures that count, a member's first in the
// order first block, last block, then the blocks between, is kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/group_call.h"
#include "support/worker_pool.h"

namespace twinspot {

inline constexpr size_t kMostStretchedMembers = 4;

inline uint32_t PairBit(size_t i, size_t j) { return uint32_t(1) << (i * kMostStretchedMembers + j); }

class StretchComparison {
 public:
  // Gives classes to the 2 to kMostStretchedMembers members of call, over stretches
  // stretches, all files open at once, or two at a time where openFiles are fewer than
  // the members; pool: where more than one stretch runs (null: one stretch, on the
  // calling thread).
  void Classify(GroupCall& call, WorkerPool* pool, unsigned stretches, size_t openFiles);

 private:
  // What one stretch met: for each member, its first failed read and where.
  struct Met {
    uint64_t failedAt[kMostStretchedMembers];
    Status failure[kMostStretchedMembers];
  };
  // What the members' blocks at one offset show: the pairs that differ there where both
  // members could read it, and by member the failure of its read (none for those not read).
  struct BlockComparison {
    uint32_t differ = 0;
    Status failure[kMostStretchedMembers];
  };
  static constexpr uint64_t kNever = UINT64_MAX;
  // Places of failures in the order they are kept by: the first block, the last, then
  // the offsets between.
  static constexpr uint64_t kFirstPlace = 0, kLastPlace = 1, kFirstMiddlePlace = 2;

  // Of pairs, the bits PairBit(i, j) (i < j) of members i and j alike in every block
  // both could read, neither grown since the listing.
  uint32_t AlikePairs(GroupCall& call, WorkerPool* pool, unsigned stretches, uint32_t pairs);
  // Keeps the member's failure at place when it is its first.
  void Failed(size_t member, uint64_t place, Status failure);
  // Reads the block at offset of every member in pairs into blocks, and compares them.
  BlockComparison DifferingPairs(const GroupCall& call, uint32_t pairs, uint64_t offset, size_t wanted,
                                 char* blocks) const;
  // Whether the page cache holds the block at middle of every member in pairs.
  bool MiddleCached(const GroupCall& call, uint32_t pairs, uint64_t middle);
  // alone: the only stretch, on the calling thread.
  void CompareStretch(const GroupCall& call, unsigned stretch, bool alone, uint64_t from, uint64_t to,
                      std::atomic<uint32_t>& alike);

  // For each stretch, a block of each member. Separate buffers: with one large buffer
  // shared out among the threads, copying from the page cache into it was three times
  // slower (8 threads, 4 files of 64 MiB: 39 ms against 11 ms).
  std::vector<std::vector<char>> blocks_;
  std::vector<Met> met_;  // by stretch
  uint32_t pairsOf_[kMostStretchedMembers] = {};  // every pair a member is in
  // By member: where its first failure was, and what.
  uint64_t failedAt_[kMostStretchedMembers] = {};
  Status failure_[kMostStretchedMembers];
};

}  // namespace twinspot
