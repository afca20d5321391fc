#include "engine/prefix_split.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "engine/block_hash.h"

namespace twinspot {

namespace {

// A bucket hashed by the pool's threads too has at least this many members: below it,
// handing them out costs more than it saves.
constexpr uint32_t kLeastShared = 64;

}  // namespace

PrefixSplit::PrefixSplit(size_t openFiles, WorkerPool* pool) : openFiles_(std::max<size_t>(openFiles, 2)), pool_(pool) {}

void PrefixSplit::Classify(GroupCall& call, const std::function<void(const std::vector<uint32_t>&, Range)>& decide,
                           const std::function<void(std::vector<uint32_t>&, Range)>& confirm) {
  order_.resize(call.Count());
  std::iota(order_.begin(), order_.end(), 0u);
  prefixHash_.assign(call.Count(), 0);
  failedAt_.assign(call.Count(), kNever);
  failure_.assign(call.Count(), Status::Ok());
  buckets_.assign(1, Range{0, call.Count()});
  for (uint64_t hashed = 0, extent = std::min<uint64_t>(kBlockSize, call.Size()); !buckets_.empty();
       hashed = extent, extent = std::min(call.Size(), extent * 2)) {
    laterBuckets_.clear();
    for (Range bucket : buckets_) {
      bucket = HashPrefixes(call, bucket, hashed, extent);
      ForEachRunOfEqualKeys(order_, bucket.begin, bucket.end, prefixHash_, [&](uint32_t start, uint32_t end) {
        const Range run{start, end};
        if (run.Size() < 2) return;
        if (run.Size() <= openFiles_) decide(order_, run);
        else if (extent < call.Size()) laterBuckets_.push_back(run);
        else confirm(order_, run);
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
  if (pool_ != nullptr && bucket.Size() >= kLeastShared && call.Files().Folders().HoldsAll())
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
  KeepPlannedFailures(call, bucket);
  uint32_t kept = bucket.begin;
  for (uint32_t k = bucket.begin; k < bucket.end; ++k)
    if (call.Book().Readable(order_[k])) order_[kept++] = order_[k];
  return Range{bucket.begin, kept};
}

// A member read a whole extent at once, past blocks where one reading in order would
// have found it alike with no other member. Its failure counts where that reading meets
// it: while another member of the bucket, the only ones alike with it so far, is alike
// with it in every block before. Each is decided before any is kept, as every member
// failed in the same round.
void PrefixSplit::KeepPlannedFailures(GroupCall& call, Range bucket) {
  bool any = false;
  for (uint32_t k = bucket.begin; k < bucket.end; ++k) {
    const uint32_t member = order_[k];
    if (failedAt_[member] == kNever) continue;
    any = true;
    bool counts = false;
    for (uint32_t p = bucket.begin; p < bucket.end && !counts; ++p) {
      const uint32_t other = order_[p];
      counts = other != member && call.Book().Readable(other) && failedAt_[other] >= failedAt_[member] &&
               AlikeBefore(call, member, other, failedAt_[member]);
    }
    if (!counts) failure_[member] = Status::Ok();
  }
  if (!any) return;
  for (uint32_t k = bucket.begin; k < bucket.end; ++k) {
    const uint32_t member = order_[k];
    if (failedAt_[member] == kNever) continue;
    if (!failure_[member].IsOk()) call.Book().Fail(member, failure_[member]);
    else call.SetAside(member);
  }
}

// Whether members a and b, both read whole, are alike in their first end bytes.
bool PrefixSplit::AlikeBefore(GroupCall& call, uint32_t a, uint32_t b, uint64_t end) {
  if (end == 0) return true;
  while (scratch_.size() < 2) scratch_.emplace_back(kBlockSize);
  bool alike = call.Open(a) && call.Open(b);
  for (uint64_t offset = 0; alike && offset < end;) {
    call.BetweenBlocks();
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, end - offset));
    const Result<size_t> gotA = call.Files().ReadAt(a, offset, scratch_[0].data(), wanted);
    alike = gotA.IsOk() && *gotA == wanted;
    if (alike) {
      const Result<size_t> gotB = call.Files().ReadAt(b, offset, scratch_[1].data(), wanted);
      alike = gotB.IsOk() && *gotB == wanted && std::memcmp(scratch_[0].data(), scratch_[1].data(), wanted) == 0;
    }
    offset += wanted;
  }
  call.Files().Close(a);
  call.Files().Close(b);
  return alike;
}

void PrefixSplit::HashPrefix(GroupCall& call, uint32_t member, uint64_t hashed, uint64_t extent, char* scratch,
                             bool alone) {
  if (!call.Open(member)) return;
  for (uint64_t done = hashed; done < extent;) {
    if (alone) call.BetweenBlocks();
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, extent - done));
    const Result<size_t> got = call.Files().ReadAt(member, done, scratch, wanted);
    // Which failure counts is decided once every member of the bucket is hashed.
    if (!got.IsOk()) {
      failedAt_[member] = done;
      failure_[member] = got.Failure();
      break;
    }
    prefixHash_[member] = BlockHash(scratch, *got, prefixHash_[member]);
    done = *got < wanted ? extent : done + wanted;
  }
  call.Files().Close(member);
}

}  // namespace twinspot
