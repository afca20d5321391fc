#include "engine/stretch_comparison.h"

#include <algorithm>
#include <cstring>

namespace twinspot {

namespace {

// Files read from the disk are read fastest in few long runs, where the system's
// read-ahead keeps the disk busy: a stretch that starts in the middle of a file defeats
// it (two files of 64 MiB not in memory, this machine's virtio disk: 1 or 2 stretches
// 44 ms, 4 stretches 59 ms, 8 stretches 68 ms).
constexpr unsigned kStretchesFromTheDisk = 2;

}  // namespace

void StretchComparison::Classify(GroupCall& call, WorkerPool* pool, unsigned stretches, size_t openFiles) {
  const size_t n = call.Count();
  uint32_t all = 0;
  std::fill(std::begin(pairsOf_), std::end(pairsOf_), 0);
  std::fill(std::begin(failedAt_), std::end(failedAt_), kNever);
  std::fill(std::begin(failure_), std::end(failure_), Status::Ok());
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      all |= PairBit(i, j);
      pairsOf_[i] |= PairBit(i, j);
      pairsOf_[j] |= PairBit(i, j);
    }
  }
  uint32_t alike = 0;
  if (n <= openFiles) {
    alike = AlikePairs(call, pool, stretches, all);
  } else {
    // Two files open at a time, pair by pair, with the same outcome: whether a pair is
    // alike is the pair's own. A pair whose members are both alike to an earlier member
    // without a failure is known.
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = i + 1; j < n; ++j) {
        bool known = false;
        for (uint32_t k = 0; k < i && !known; ++k)
          known = failedAt_[k] == kNever && (alike & PairBit(k, i)) != 0 && (alike & PairBit(k, j)) != 0;
        if (known) alike |= PairBit(i, j);
        else alike |= AlikePairs(call, pool, stretches, PairBit(i, j));
        call.Files().Close(i);
        call.Files().Close(j);
      }
    }
  }
  // A failure counts where its member is alike with another in every block both could
  // read: there only the unread block leaves open whether they are twins.
  uint32_t identical = alike;
  for (uint32_t member = 0; member < n; ++member) {
    if (failedAt_[member] == kNever) continue;
    if ((alike & pairsOf_[member]) != 0) call.Book().Fail(member, failure_[member]);
    identical &= ~pairsOf_[member];
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (call.Book().ClassOf(i) != kNoClass) continue;
    for (uint32_t j = i + 1; j < n; ++j) {
      if ((identical & PairBit(i, j)) == 0) continue;
      if (call.Book().ClassOf(i) == kNoClass) call.Book().SetClass(i, call.Book().NewClass());
      call.Book().SetClass(j, call.Book().ClassOf(i));
    }
  }
}

void StretchComparison::Failed(size_t member, uint64_t place, Status failure) {
  if (place >= failedAt_[member]) return;
  failedAt_[member] = place;
  failure_[member] = failure;
}

uint32_t StretchComparison::AlikePairs(GroupCall& call, WorkerPool* pool, unsigned stretches, uint32_t all) {
  const size_t n = call.Count();
  // Opened here, once: the stretches only read.
  for (uint32_t member = 0; member < n; ++member)
    if ((all & pairsOf_[member]) != 0 && !call.Open(member)) all &= ~pairsOf_[member];
  if (pool == nullptr) stretches = 1;
  stretches = std::max(stretches, 1u);
  if (blocks_.size() < stretches) blocks_.resize(stretches);
  for (unsigned t = 0; t < stretches; ++t) blocks_[t].resize(n * kBlockSize);
  const uint64_t blocks = (call.Size() + kBlockSize - 1) / kBlockSize;
  // Large files of one size that differ mostly differ at their start, or only near their
  // end (a log written on, an image with a changed trailer): the first and the last block
  // decide those pairs before any stretch reads the middle of files that need no more.
  const uint64_t lastBlock = (blocks - 1) * kBlockSize;
  auto readEnd = [&](uint64_t offset, size_t wanted, uint64_t place) {
    const BlockComparison compared = DifferingPairs(call, all, offset, wanted, blocks_[0].data());
    all &= ~compared.differ;
    for (uint32_t member = 0; member < n; ++member)
      if (!compared.failure[member].IsOk()) Failed(member, place, compared.failure[member]);
  };
  readEnd(0, size_t(std::min<uint64_t>(kBlockSize, call.Size())), kFirstPlace);
  if (lastBlock != 0) readEnd(lastBlock, size_t(call.Size() - lastBlock), kLastPlace);
  if (all != 0 && stretches > kStretchesFromTheDisk && !MiddleCached(call, all, (blocks / 2) * kBlockSize))
    stretches = kStretchesFromTheDisk;
  met_.resize(stretches);
  for (Met& met : met_) {
    std::fill(std::begin(met.failedAt), std::end(met.failedAt), kNever);
    std::fill(std::begin(met.failure), std::end(met.failure), Status::Ok());
  }
  std::atomic<uint32_t> alike{all};
  // The stretches share the whole blocks between the first and the last.
  const uint64_t between = blocks >= 2 ? blocks - 2 : 0;
  auto start = [&](unsigned t) { return kBlockSize + between * t / stretches * kBlockSize; };
  if (stretches == 1) {
    CompareStretch(call, 0, true, start(0), start(1), alike);
  } else {
    pool->ParallelFor(stretches, [&](size_t t) {
      CompareStretch(call, unsigned(t), false, start(unsigned(t)), start(unsigned(t) + 1), alike);
    });
  }
  for (const Met& met : met_)
    for (uint32_t member = 0; member < n; ++member)
      if (!met.failure[member].IsOk()) Failed(member, kFirstMiddlePlace + met.failedAt[member], met.failure[member]);
  // Alike files end together: a pair with one that grew is none.
  uint32_t pairs = alike.load();
  for (uint32_t member = 0; member < n; ++member)
    if ((pairs & pairsOf_[member]) != 0 && !call.Files().EndsAtSize(member)) pairs &= ~pairsOf_[member];
  return pairs;
}

// The pairs still alike are shared by every stretch, so that a difference found in one
// ends the reading of that pair in all. A failed read ends none: whether the failure
// counts depends on the rest of the member.
void StretchComparison::CompareStretch(const GroupCall& call, unsigned stretch, bool alone, uint64_t from, uint64_t to,
                                       std::atomic<uint32_t>& alike) {
  const size_t n = call.Count();
  char* const blocks = blocks_[stretch].data();
  Met& met = met_[stretch];
  for (uint64_t offset = from; offset < to;) {
    if (alone) call.BetweenBlocks();  // on the calling thread
    const uint32_t pairs = alike.load(std::memory_order_relaxed);
    if (pairs == 0) return;
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, to - offset));
    const BlockComparison compared = DifferingPairs(call, pairs, offset, wanted, blocks);
    if (compared.differ != 0) alike.fetch_and(~compared.differ, std::memory_order_relaxed);
    for (size_t member = 0; member < n; ++member) {
      if (compared.failure[member].IsOk() || !met.failure[member].IsOk()) continue;
      met.failedAt[member] = offset;
      met.failure[member] = compared.failure[member];
    }
    offset += wanted;
  }
}

bool StretchComparison::MiddleCached(const GroupCall& call, uint32_t pairs, uint64_t middle) {
  const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, call.Size() - middle));
  for (uint32_t member = 0; member < call.Count(); ++member) {
    if ((pairs & pairsOf_[member]) == 0) continue;
    const Result<size_t> got = call.Files().File(member).ReadCachedAt(middle, blocks_[0].data(), wanted);
    if (!got.IsOk() || *got < wanted) return false;
  }
  return true;
}

StretchComparison::BlockComparison StretchComparison::DifferingPairs(const GroupCall& call, uint32_t pairs,
                                                                     uint64_t offset, size_t wanted,
                                                                     char* blocks) const {
  const size_t n = call.Count();
  size_t lengths[kMostStretchedMembers] = {};
  BlockComparison compared;
  for (size_t member = 0; member < n; ++member) {
    if ((pairs & pairsOf_[member]) == 0) continue;
    const Result<size_t> got = call.Files().ReadAt(uint32_t(member), offset, blocks + member * kBlockSize, wanted);
    if (got.IsOk()) lengths[member] = *got;
    else compared.failure[member] = got.Failure();
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if ((pairs & PairBit(i, j)) == 0 || !compared.failure[i].IsOk() || !compared.failure[j].IsOk()) continue;
      if (lengths[i] != lengths[j] || std::memcmp(blocks + i * kBlockSize, blocks + j * kBlockSize, lengths[i]) != 0)
        compared.differ |= PairBit(i, j);
    }
  }
  return compared;
}

}  // namespace twinspot
