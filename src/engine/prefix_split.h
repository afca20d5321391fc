// Groups larger than the open-file budget. Reading them in batches would leave every
// batch to be compared with the classes of every other, re-reading them. Instead each
// file is hashed alone, one open at a time: its first block, then twice as far as before
// while its bucket is still larger than the budget, so that only members of one bucket
// are ever read in step. Each round reads on from where the last stopped; the doubling
// keeps the opens few even for long files. (Hashing every block of every file in one pass
// instead would read each file to its end even when its first block has no partner, and
// keep memory that grows with the files' length.)
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/group_call.h"
#include "support/worker_pool.h"

namespace twinspot {

class PrefixSplit {
 public:
  // Buckets of at most openFiles members are handed to decide; a large bucket's members
  // are hashed by pool's threads too, at most openFiles at once.
  PrefixSplit(size_t openFiles, WorkerPool* pool);

  // Gives classes to all members of call; decide(members, run) classifies a bucket that
  // can be held open, confirm(members, run) one whose members hash alike to their end.
  void Classify(GroupCall& call, const std::function<void(const std::vector<uint32_t>&, Range)>& decide,
                const std::function<void(std::vector<uint32_t>&, Range)>& confirm);

 private:
  Range HashPrefixes(GroupCall& call, Range bucket, uint64_t hashed, uint64_t extent);
  // alone: on the calling thread, with no other thread at work on the call.
  void HashPrefix(GroupCall& call, uint32_t member, uint64_t hashed, uint64_t extent, char* scratch, bool alone);
  void KeepPlannedFailures(GroupCall& call, Range bucket);
  bool AlikeBefore(GroupCall& call, uint32_t a, uint32_t b, uint64_t end);

  static constexpr uint64_t kNever = UINT64_MAX;

  const size_t openFiles_;
  WorkerPool* const pool_;
  std::vector<uint32_t> order_;  // of the members, bucket after bucket
  std::vector<uint64_t> prefixHash_;  // by member
  // By member: where its read failed while it was hashed, and how.
  std::vector<uint64_t> failedAt_;
  std::vector<Status> failure_;
  std::vector<Range> buckets_, laterBuckets_;
  // A block for each thread that hashes, each of its own (as the stretches' buffers).
  std::vector<std::vector<char>> scratch_;
};

}  // namespace twinspot
