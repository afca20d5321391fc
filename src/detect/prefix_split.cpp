#include "detect/prefix_split.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "detect/block_hash.h"

namespace twinspot {

namespace {

// A bucket hashed by the pool's threads too has at least this many members: below it,
// handing them out costs more than it saves.
constexpr uint32_t kLeastShared = 64;

}  // namespace

PrefixSplit::PrefixSplit(size_t openFiles, WorkerPool* pool) : openFiles_(std::max<size_t>(openFiles, 2)), pool_(pool) {}

void PrefixSplit::Classify(GroupCall& call, const std::function<void(const std::vector<uint32_t>&, Range)>& settle,
                           InStepReading& confirming) {
  order_.resize(call.Count());
  std::iota(order_.begin(), order_.end(), 0u);
  prefixHash_.assign(call.Count(), 0);
  buckets_.assign(1, Range{0, call.Count()});
  for (uint64_t hashed = 0, extent = std::min<uint64_t>(kBlockSize, call.Size()); !buckets_.empty();
       hashed = extent, extent = std::min(call.Size(), extent * 2)) {
    laterBuckets_.clear();
    for (Range bucket : buckets_) {
      bucket = HashPrefixes(call, bucket, hashed, extent);
      ForEachRunOfEqualKeys(order_, bucket.begin, bucket.end, prefixHash_, [&](uint32_t start, uint32_t end) {
        const Range run{start, end};
        if (run.Size() < 2) return;
        if (run.Size() <= openFiles_) settle(order_, run);
        else if (extent < call.Size()) laterBuckets_.push_back(run);
        else confirming.Confirm(call, order_, run);
      });
    }
    std::swap(buckets_, laterBuckets_);
  }
}

// Extends every member's hash from its first hashed bytes (all alike in the bucket) to its
// first extent bytes, reading only the bytes in between; members that fail are dropped.
// Each member is a piece of its own, one file open each: a large bucket is shared with
// the pool's threads where they may open files through the folders.
Range PrefixSplit::HashPrefixes(GroupCall& call, Range bucket, uint64_t hashed, uint64_t extent) {
  size_t lanes = 1;
  if (pool_ != nullptr && bucket.Size() >= kLeastShared && call.Folders().HoldsAll())
    lanes = std::min<size_t>(pool_->Concurrency(), openFiles_);
  while (scratch_.size() < lanes) scratch_.emplace_back(kBlockSize);
  if (lanes == 1) {
    for (uint32_t k = bucket.begin; k < bucket.end; ++k)
      HashPrefix(call, order_[k], hashed, extent, scratch_[0].data(), true);
  } else {
    std::atomic<uint32_t> next{bucket.begin};
    pool_->ParallelFor(lanes, [&](size_t lane) {
      for (uint32_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bucket.end;)
        HashPrefix(call, order_[k], hashed, extent, scratch_[lane].data(), false);
    });
  }
  uint32_t kept = bucket.begin;
  for (uint32_t k = bucket.begin; k < bucket.end; ++k)
    if (call.Readable(order_[k])) order_[kept++] = order_[k];
  return Range{bucket.begin, kept};
}

void PrefixSplit::HashPrefix(GroupCall& call, uint32_t member, uint64_t hashed, uint64_t extent, char* scratch,
                             bool alone) {
  if (!call.Open(member)) return;
  for (uint64_t done = hashed; done < extent;) {
    if (alone) call.BetweenBlocks();
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, extent - done));
    size_t got = 0;
    if (!call.Read(member, done, scratch, wanted, got)) return;
    prefixHash_[member] = BlockHash(scratch, got, prefixHash_[member]);
    done = got < wanted ? extent : done + wanted;
  }
  call.Close(member);
}

}  // namespace twinspot
