#include "detect/content_classes.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace twinspot {

namespace {

// Files held open at once while they are read in step; a larger group is first split
// by the hash of each file's first block.
constexpr size_t kBatchSize = 512;
// Read buffers of one batch together.
constexpr size_t kBufferBudget = 4u << 20;
// The first step of a comparison: most files that differ do so at once, so little is
// read of them. Later steps double, up to the largest block.
constexpr size_t kFirstBlock = 16u << 10;
constexpr size_t kLargestBlock = 1u << 20;
constexpr size_t kSmallestBlock = 8u << 10;

uint64_t BlockHash(const char* data, size_t length) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
  size_t k = 0;
  for (; k + 8 <= length; k += 8) {
    uint64_t word;
    std::memcpy(&word, data + k, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  }
  for (; k < length; ++k) hash = (hash ^ uint8_t(data[k])) * 0x100000001B3ull;
  return hash;
}

}  // namespace

void ContentClassifier::Classify(const std::vector<std::string>& paths, std::vector<int32_t>& classOf,
                                 std::vector<ErrorCode>& errors) {
  classOf.assign(paths.size(), kUnique);
  errors.assign(paths.size(), 0);
  std::vector<Members> classes;
  Members all(paths.size());
  std::iota(all.begin(), all.end(), 0u);
  if (paths.size() <= kBatchSize) {
    ReadInStep(paths, all, errors, classes);
  } else {
    // Too many to hold open at once. A first look at every file: members whose first
    // blocks differ can never be alike, and the rest fall into small sets.
    std::vector<uint64_t> firstHash(paths.size());
    firstBlock_.resize(kFirstBlock);
    Members readable;
    for (uint32_t member : all) {
      platform::FileHandle file;
      uint64_t size = 0;
      size_t got = 0;
      errors[member] = file.OpenForReading(paths[member], size);
      if (errors[member] == 0) errors[member] = file.Read(firstBlock_.data(), kFirstBlock, got);
      if (errors[member] == 0) errors[member] = file.Close();
      if (errors[member] != 0) continue;
      firstHash[member] = BlockHash(firstBlock_.data(), got) ^ size;
      readable.push_back(member);
    }
    std::stable_sort(readable.begin(), readable.end(),
                     [&](uint32_t a, uint32_t b) { return firstHash[a] < firstHash[b]; });
    for (size_t start = 0; start < readable.size();) {
      size_t end = start + 1;
      while (end < readable.size() && firstHash[readable[end]] == firstHash[readable[start]]) ++end;
      if (end - start > 1) {
        Members candidates(readable.begin() + long(start), readable.begin() + long(end));
        std::sort(candidates.begin(), candidates.end());
        Settle(paths, candidates, errors, classes);
      }
      start = end;
    }
  }
  for (const Members& members : classes) {
    if (members.size() < 2) continue;
    const int32_t id = NewClass();
    for (uint32_t member : members) classOf[member] = id;
  }
}

void ContentClassifier::Settle(const std::vector<std::string>& paths, const Members& candidates,
                               std::vector<ErrorCode>& errors, std::vector<Members>& classes) {
  const size_t firstClass = classes.size();
  for (size_t first = 0; first < candidates.size(); first += kBatchSize) {
    const Members batch(candidates.begin() + long(first),
                        candidates.begin() + long(std::min(candidates.size(), first + kBatchSize)));
    std::vector<Members> found;
    ReadInStep(paths, batch, errors, found);
    for (Members& part : found) {
      auto home = classes.end();
      for (auto known = classes.begin() + long(firstClass); known != classes.end() && home == classes.end(); ++known) {
        std::vector<Members> joint;
        ReadInStep(paths, Members{known->front(), part.front()}, errors, joint);
        if (joint.size() == 1 && joint.front().size() == 2) home = known;
      }
      if (home == classes.end()) classes.push_back(std::move(part));
      else home->insert(home->end(), part.begin(), part.end());
    }
  }
}

void ContentClassifier::ReadInStep(const std::vector<std::string>& paths, const Members& members,
                                   std::vector<ErrorCode>& errors, std::vector<Members>& classes) {
  slot_ = std::clamp(kBufferBudget / std::max<size_t>(members.size(), 1), kSmallestBlock, kLargestBlock);
  if (buffers_.size() < slot_ * members.size()) buffers_.resize(slot_ * members.size());
  lengths_.assign(members.size(), 0);
  std::vector<platform::FileHandle> files(members.size());
  std::vector<uint64_t> sizes(members.size());

  auto settle = [&](const std::vector<uint32_t>& part) {
    Members settled;
    for (uint32_t position : part) {
      files[position].Close();
      settled.push_back(members[position]);
    }
    classes.push_back(std::move(settled));
  };

  // Files of different sizes now (one changed since the scan) are never alike.
  std::vector<uint32_t> opened;
  for (uint32_t position = 0; position < members.size(); ++position) {
    const uint32_t member = members[position];
    if (errors[member] == 0) errors[member] = files[position].OpenForReading(paths[member], sizes[position]);
    if (errors[member] == 0) opened.push_back(position);
  }
  std::stable_sort(opened.begin(), opened.end(), [&](uint32_t a, uint32_t b) { return sizes[a] < sizes[b]; });
  std::vector<std::vector<uint32_t>> active;
  for (size_t start = 0; start < opened.size();) {
    size_t end = start + 1;
    while (end < opened.size() && sizes[opened[end]] == sizes[opened[start]]) ++end;
    std::vector<uint32_t> part(opened.begin() + long(start), opened.begin() + long(end));
    if (part.size() == 1) settle(part);
    else active.push_back(std::move(part));
    start = end;
  }

  // Every member of a part has read as far as the others; a part that has read its
  // whole size is settled.
  uint64_t offset = 0;
  size_t blockSize = std::min(kFirstBlock, slot_);
  while (!active.empty()) {
    std::vector<std::vector<uint32_t>> next;
    for (const std::vector<uint32_t>& part : active) {
      const size_t wanted = size_t(std::min<uint64_t>(blockSize, sizes[part.front()] - offset));
      std::vector<uint32_t> readable;
      for (uint32_t position : part) {
        const uint32_t member = members[position];
        errors[member] = files[position].Read(Slot(position), wanted, lengths_[position]);
        if (errors[member] == 0) readable.push_back(position);
        else files[position].Close();
      }
      std::vector<std::vector<uint32_t>> pieces;
      SplitByBlock(readable, pieces);
      for (std::vector<uint32_t>& piece : pieces) {
        const bool done = offset + lengths_[piece.front()] >= sizes[piece.front()] || lengths_[piece.front()] < wanted;
        if (piece.size() == 1 || done) settle(piece);
        else next.push_back(std::move(piece));
      }
    }
    active = std::move(next);
    offset += blockSize;
    blockSize = std::min(blockSize * 2, slot_);
  }
}

void ContentClassifier::SplitByBlock(const std::vector<uint32_t>& positions, std::vector<std::vector<uint32_t>>& parts) {
  auto same = [&](uint32_t a, uint32_t b) {
    return lengths_[a] == lengths_[b] && std::memcmp(Slot(a), Slot(b), lengths_[a]) == 0;
  };
  if (positions.size() <= 2) {
    if (positions.size() == 2 && same(positions[0], positions[1])) {
      parts.push_back(positions);
    } else {
      for (uint32_t position : positions) parts.push_back({position});
    }
    return;
  }
  // Many members: bucket them by a hash of their block, so that only members with equal
  // hashes are compared byte for byte.
  hashes_.resize(lengths_.size());
  std::vector<uint32_t> order = positions;
  for (uint32_t position : order) hashes_[position] = BlockHash(Slot(position), lengths_[position]);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return hashes_[a] < hashes_[b]; });
  for (size_t start = 0; start < order.size();) {
    size_t end = start + 1;
    while (end < order.size() && hashes_[order[end]] == hashes_[order[start]]) ++end;
    const size_t firstPart = parts.size();
    for (size_t k = start; k < end; ++k) {
      auto home = std::find_if(parts.begin() + long(firstPart), parts.end(),
                               [&](const std::vector<uint32_t>& part) { return same(part.front(), order[k]); });
      if (home == parts.end()) parts.push_back({order[k]});
      else home->push_back(order[k]);
    }
    start = end;
  }
}

}  // namespace twinspot
