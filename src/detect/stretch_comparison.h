// A few large files of one size compared on several threads at once, each thread over
// its own stretch of bytes, so that one group of large files uses more than one core.
// Every stretch reads the members through the same handles, so all read the same files.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/group_call.h"
#include "support/worker_pool.h"

namespace twinspot {

inline constexpr size_t kMostStretchedMembers = 4;

inline uint32_t PairBit(size_t i, size_t j) { return uint32_t(1) << (i * kMostStretchedMembers + j); }

class StretchComparison {
 public:
  // Gives classes to the 2 to kMostStretchedMembers members of call, over stretches
  // stretches, all files open at once. Where several stretches fail to read a member,
  // the first one's error is kept.
  void Classify(GroupCall& call, WorkerPool& pool, unsigned stretches);

 private:
  // Bit PairBit(i, j) (i < j) set when members i and j are identical: every byte equal,
  // and neither has grown since the listing.
  uint32_t IdenticalPairs(GroupCall& call, WorkerPool& pool, unsigned stretches);
  // Reads the block at offset of every member in pairs into blocks (errors: by member);
  // the pairs that differ there, or have a member that failed.
  uint32_t DifferingPairs(const GroupCall& call, uint32_t pairs, uint64_t offset, size_t wanted, char* blocks,
                          ErrorCode* errors) const;
  // Whether the page cache holds the block at middle of every member in pairs.
  bool MiddleCached(const GroupCall& call, uint32_t pairs, uint64_t middle);
  void CompareStretch(const GroupCall& call, unsigned stretch, uint64_t from, uint64_t to, bool last,
                      std::atomic<uint32_t>& identical);

  // For each stretch, a block of each member. Separate buffers: with one large buffer
  // shared out among the threads, copying from the page cache into it was three times
  // slower (8 threads, 4 files of 64 MiB: 39 ms against 11 ms).
  std::vector<std::vector<char>> blocks_;
  std::vector<ErrorCode> errors_;  // of each member, for each stretch
  uint32_t pairsOf_[kMostStretchedMembers] = {};  // every pair a member is in
};

}  // namespace twinspot
