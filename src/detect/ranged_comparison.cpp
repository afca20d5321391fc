#include "detect/ranged_comparison.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "detect/content_classes.h"

namespace twinspot {

namespace {

constexpr size_t kBlock = ContentClassifier::kBlockSize;

// One thread's stretch [from, to): the pairs still identical are shared by every
// stretch, so that a difference found in one ends the reading of that pair in all.
void CompareStretch(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files, uint64_t from,
                    uint64_t to, bool last, std::atomic<uint32_t>& identical, std::vector<ErrorCode>& errors) {
  const size_t n = files.size();
  std::vector<platform::FileHandle> open(n);
  std::vector<char> blocks(n * kBlock);
  size_t lengths[kMostRangedMembers] = {};
  uint32_t pairsOf[kMostRangedMembers] = {};  // every pair a member is in
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      pairsOf[i] |= PairBit(i, j);
      pairsOf[j] |= PairBit(i, j);
    }
  }
  auto drop = [&](size_t member) { identical.fetch_and(~pairsOf[member], std::memory_order_relaxed); };
  auto inPair = [&](size_t member, uint32_t pairs) { return (pairs & pairsOf[member]) != 0; };
  for (size_t member = 0; member < n; ++member) {
    if (!inPair(member, identical.load(std::memory_order_relaxed))) continue;
    errors[member] = folders.OpenForReading(*files[member], open[member]);
    if (errors[member] == 0 && from != 0) errors[member] = open[member].Seek(from);
    if (errors[member] != 0) drop(member);
  }
  for (uint64_t offset = from; offset < to;) {
    const uint32_t pairs = identical.load(std::memory_order_relaxed);
    if (pairs == 0) return;
    const size_t wanted = size_t(std::min<uint64_t>(kBlock, to - offset));
    for (size_t member = 0; member < n; ++member) {
      if (!inPair(member, pairs)) continue;
      errors[member] = open[member].Read(blocks.data() + member * kBlock, wanted, lengths[member]);
      if (errors[member] != 0) drop(member);
    }
    uint32_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        if ((pairs & PairBit(i, j)) == 0) continue;
        if (lengths[i] != lengths[j] || std::memcmp(blocks.data() + i * kBlock, blocks.data() + j * kBlock, lengths[i]) != 0)
          differ |= PairBit(i, j);
      }
    }
    if (differ != 0) identical.fetch_and(~differ, std::memory_order_relaxed);
    offset += wanted;
  }
  // Identical files end together: one that grew since the listing is nobody's twin.
  if (!last) return;
  const uint32_t pairs = identical.load(std::memory_order_relaxed);
  for (size_t member = 0; member < n; ++member) {
    if (!inPair(member, pairs)) continue;
    char probe;
    size_t got = 0;
    if (open[member].Read(&probe, 1, got) != 0 || got != 0) drop(member);
  }
}

}  // namespace

uint32_t IdenticalPairsInRanges(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files,
                                uint64_t size, unsigned threads, std::vector<ErrorCode>& errors) {
  const size_t n = files.size();
  uint32_t all = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) all |= PairBit(i, j);
  std::atomic<uint32_t> identical{all};
  threads = std::max(threads, 1u);
  // Stretches of whole blocks, so that every read but the last of a stretch is full.
  const uint64_t blocks = (size + kBlock - 1) / kBlock;
  std::vector<std::vector<ErrorCode>> stretchErrors(threads, std::vector<ErrorCode>(n, 0));
  auto start = [&](unsigned t) { return std::min(size, blocks * t / threads * kBlock); };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    helpers.emplace_back(CompareStretch, std::ref(folders), std::cref(files), start(t), start(t + 1),
                         t + 1 == threads, std::ref(identical), std::ref(stretchErrors[t]));
  }
  CompareStretch(folders, files, 0, start(1), threads == 1, identical, stretchErrors[0]);
  for (std::thread& helper : helpers) helper.join();
  errors.assign(n, 0);
  for (size_t member = 0; member < n; ++member) {
    for (unsigned t = 0; t < threads && errors[member] == 0; ++t) errors[member] = stretchErrors[t][member];
  }
  return identical.load();
}

}  // namespace twinspot
