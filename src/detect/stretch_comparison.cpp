#include "detect/stretch_comparison.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace twinspot {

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
  std::atomic<uint32_t> identical{all};
  stretches = std::max(stretches, 1u);
  if (blocks_.size() < stretches) blocks_.resize(stretches);
  for (unsigned t = 0; t < stretches; ++t) blocks_[t].resize(n * kBlockSize);
  errors_.assign(size_t(stretches) * n, 0);
  // Stretches of whole blocks, so that every read but the last of a stretch is full.
  const uint64_t blocks = (call.Size() + kBlockSize - 1) / kBlockSize;
  auto start = [&](unsigned t) { return std::min(call.Size(), blocks * t / stretches * kBlockSize); };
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
  size_t lengths[kMostStretchedMembers] = {};
  auto drop = [&](size_t member) { identical.fetch_and(~pairsOf_[member], std::memory_order_relaxed); };
  auto inPair = [&](size_t member, uint32_t pairs) { return (pairs & pairsOf_[member]) != 0; };
  for (uint64_t offset = from; offset < to;) {
    const uint32_t pairs = identical.load(std::memory_order_relaxed);
    if (pairs == 0) return;
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, to - offset));
    for (size_t member = 0; member < n; ++member) {
      if (!inPair(member, pairs)) continue;
      errors[member] = call.File(uint32_t(member)).ReadAt(offset, blocks + member * kBlockSize, wanted, lengths[member]);
      if (errors[member] != 0) drop(member);
    }
    uint32_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        if ((pairs & PairBit(i, j)) == 0) continue;
        if (lengths[i] != lengths[j] || std::memcmp(blocks + i * kBlockSize, blocks + j * kBlockSize, lengths[i]) != 0)
          differ |= PairBit(i, j);
      }
    }
    if (differ != 0) identical.fetch_and(~differ, std::memory_order_relaxed);
    offset += wanted;
  }
  if (!last) return;
  const uint32_t pairs = identical.load(std::memory_order_relaxed);
  for (size_t member = 0; member < n; ++member)
    if (inPair(member, pairs) && !call.EndsAtSize(uint32_t(member))) drop(member);
}

}  // namespace twinspot
