// A few large files of one size compared on several threads at once, each thread over
// its own stretch of bytes, so that one group of large files uses more than one core.
// Every stretch reads the members through the same handles, so all read the same files.
//
// Whatever the count of stretches, a failed read counts exactly where one reading in the
// plan's order meets it: the first block, the last block, then the blocks between in
// order. A member's failed read counts only while another member, read whole without a
// failure, is alike with it in every block before in that order (see ContentClassifier).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "detect/group_call.h"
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
  // What one stretch met: for each pair, the offset of the block where it stopped being
  // alike (they differed, or a member failed); for each member, its first failed read.
  struct Met {
    uint64_t pairEnd[kMostStretchedMembers * kMostStretchedMembers];
    uint64_t failedAt[kMostStretchedMembers];
    ErrorCode failure[kMostStretchedMembers];
  };
  static constexpr uint64_t kNever = UINT64_MAX;

  // Of pairs, the bits PairBit(i, j) (i < j) of members i and j found identical: every
  // byte equal, and neither has grown since the listing.
  uint32_t IdenticalPairs(GroupCall& call, WorkerPool* pool, unsigned stretches, uint32_t pairs);
  // Keeps the member's first failure that counts, for the end of the call.
  void Failed(size_t member, ErrorCode error);
  // Reads the block at offset of every member in pairs into blocks (errors: by member, 0
  // for those not read); the pairs that differ there, or have a member that failed.
  uint32_t DifferingPairs(const GroupCall& call, uint32_t pairs, uint64_t offset, size_t wanted, char* blocks,
                          ErrorCode* errors) const;
  // Whether the page cache holds the block at middle of every member in pairs.
  bool MiddleCached(const GroupCall& call, uint32_t pairs, uint64_t middle);
  // Reads [from, to) while pairs of it are alike; a pair found not alike there is read
  // by no later stretch, but still by the earlier ones, which the plan reads before.
  void CompareStretch(const GroupCall& call, unsigned stretch, unsigned stretches, uint64_t from, uint64_t to);
  // The pairs alike to the end, after the failures the plan meets are kept.
  uint32_t Settle(GroupCall& call, unsigned stretches, uint32_t pairs);

  // For each stretch, a block of each member. Separate buffers: with one large buffer
  // shared out among the threads, copying from the page cache into it was three times
  // slower (8 threads, 4 files of 64 MiB: 39 ms against 11 ms).
  std::vector<std::vector<char>> blocks_;
  std::vector<Met> met_;  // by stretch
  // By stretch, the pairs it still reads.
  std::unique_ptr<std::atomic<uint32_t>[]> alike_;
  size_t alikeSize_ = 0;
  uint32_t pairsOf_[kMostStretchedMembers] = {};  // every pair a member is in
  ErrorCode failure_[kMostStretchedMembers] = {};  // the failures that count, by member
};

}  // namespace twinspot
