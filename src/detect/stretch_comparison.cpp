#include "detect/stretch_comparison.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace twinspot {

namespace {

// Files read from the disk are read fastest in few long runs, where the system's
// read-ahead keeps the disk busy: a stretch that starts in the middle of a file defeats
// it (two files of 64 MiB not in memory, this machine's virtio disk: 1 or 2 stretches
// 44 ms, 4 stretches 59 ms, 8 stretches 68 ms).
constexpr unsigned kStretchesFromTheDisk = 2;

}  // namespace

void StretchComparison::Classify(GroupCall& call, WorkerPool& pool, unsigned stretches) {
  const uint32_t identical = IdenticalPairs(call, pool, stretches);
  for (uint32_t i = 0; i < call.Count(); ++i) {
    if (call.ClassOf(i) != kNoClass) continue;
    for (uint32_t j = i + 1; j < call.Count(); ++j) {
      if ((identical & PairBit(i, j)) == 0) continue;
      if (call.ClassOf(i) == kNoClass) call.SetClass(i, call.NewClass());
      call.SetClass(j, call.ClassOf(i));
    }
  }
}

uint32_t StretchComparison::IdenticalPairs(GroupCall& call, WorkerPool& pool, unsigned stretches) {
  const size_t n = call.Count();
  uint32_t all = 0;
  std::fill(std::begin(pairsOf_), std::end(pairsOf_), 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      all |= PairBit(i, j);
      pairsOf_[i] |= PairBit(i, j);
      pairsOf_[j] |= PairBit(i, j);
    }
  }
  // Opened here, once: the stretches only read.
  for (uint32_t member = 0; member < n; ++member)
    if (!call.Open(member)) all &= ~pairsOf_[member];
  stretches = std::max(stretches, 1u);
  if (blocks_.size() < stretches) blocks_.resize(stretches);
  for (unsigned t = 0; t < stretches; ++t) blocks_[t].resize(n * kBlockSize);
  errors_.assign(size_t(stretches) * n, 0);
  const uint64_t blocks = (call.Size() + kBlockSize - 1) / kBlockSize;
  // Large files of one size that differ mostly differ at their start, or only near their
  // end (a log written on, an image with a changed trailer): the first and the last block
  // settle those pairs before any stretch reads the middle of files that need no more.
  // Their errors are the first stretch's, whatever the count of stretches becomes: a
  // member that fails is read no more.
  const uint64_t lastBlock = (blocks - 1) * kBlockSize;
  all &= ~DifferingPairs(call, all, 0, size_t(std::min<uint64_t>(kBlockSize, call.Size())), blocks_[0].data(),
                         errors_.data());
  if (lastBlock != 0)
    all &= ~DifferingPairs(call, all, lastBlock, size_t(call.Size() - lastBlock), blocks_[0].data(), errors_.data());
  if (all != 0 && stretches > kStretchesFromTheDisk && !MiddleCached(call, all, (blocks / 2) * kBlockSize))
    stretches = kStretchesFromTheDisk;
  std::atomic<uint32_t> identical{all};
  // The stretches share the whole blocks between the first and the last.
  const uint64_t between = blocks >= 2 ? blocks - 2 : 0;
  auto start = [&](unsigned t) { return kBlockSize + between * t / stretches * kBlockSize; };
  pool.ParallelFor(stretches, [&](size_t t) {
    CompareStretch(call, unsigned(t), start(unsigned(t)), start(unsigned(t) + 1), t + 1 == stretches, identical);
  });
  for (uint32_t member = 0; member < n; ++member) {
    for (unsigned t = 0; t < stretches && call.Readable(member); ++t)
      if (errors_[t * n + member] != 0) call.Fail(member, errors_[t * n + member]);
  }
  return identical.load();
}

// The pairs still identical are shared by every stretch, so that a difference found in
// one ends the reading of that pair in all.
void StretchComparison::CompareStretch(const GroupCall& call, unsigned stretch, uint64_t from, uint64_t to, bool last,
                                       std::atomic<uint32_t>& identical) {
  const size_t n = call.Count();
  char* const blocks = blocks_[stretch].data();
  ErrorCode* const errors = errors_.data() + size_t(stretch) * n;
  for (uint64_t offset = from; offset < to;) {
    const uint32_t pairs = identical.load(std::memory_order_relaxed);
    if (pairs == 0) return;
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, to - offset));
    if (const uint32_t differ = DifferingPairs(call, pairs, offset, wanted, blocks, errors); differ != 0)
      identical.fetch_and(~differ, std::memory_order_relaxed);
    offset += wanted;
  }
  if (!last) return;
  auto drop = [&](size_t member) { identical.fetch_and(~pairsOf_[member], std::memory_order_relaxed); };
  const uint32_t pairs = identical.load(std::memory_order_relaxed);
  for (size_t member = 0; member < n; ++member)
    if ((pairs & pairsOf_[member]) != 0 && !call.EndsAtSize(uint32_t(member))) drop(member);
}

bool StretchComparison::MiddleCached(const GroupCall& call, uint32_t pairs, uint64_t middle) {
  const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, call.Size() - middle));
  for (uint32_t member = 0; member < call.Count(); ++member) {
    size_t got = 0;
    if ((pairs & pairsOf_[member]) != 0 &&
        (call.File(member).ReadCachedAt(middle, blocks_[0].data(), wanted, got) != 0 || got < wanted))
      return false;
  }
  return true;
}

uint32_t StretchComparison::DifferingPairs(const GroupCall& call, uint32_t pairs, uint64_t offset, size_t wanted,
                                           char* blocks, ErrorCode* errors) const {
  const size_t n = call.Count();
  size_t lengths[kMostStretchedMembers] = {};
  uint32_t differ = 0;
  for (size_t member = 0; member < n; ++member) {
    if ((pairs & pairsOf_[member]) == 0) continue;
    errors[member] = call.File(uint32_t(member)).ReadAt(offset, blocks + member * kBlockSize, wanted, lengths[member]);
    if (errors[member] != 0) differ |= pairsOf_[member];
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (((pairs & ~differ) & PairBit(i, j)) == 0) continue;
      if (lengths[i] != lengths[j] || std::memcmp(blocks + i * kBlockSize, blocks + j * kBlockSize, lengths[i]) != 0)
        differ |= PairBit(i, j);
    }
  }
  return differ;
}

}  // namespace twinspot
