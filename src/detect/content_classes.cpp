#include "detect/content_classes.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace twinspot {

namespace {

// Small blocks keep what was just read in the processor's cache while it is compared:
// larger ones make every byte travel through memory twice, and that costs more than
// the extra reads.
constexpr size_t kBlockSize = 16u << 10;

// Sorts blocks into buckets: a few bytes from either end and the length. Blocks in one
// bucket are then told apart byte for byte, so a poor sample costs time, never truth.
uint64_t SampleHash(const char* data, size_t length) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
  auto mix = [&](const char* from) {
    uint64_t word;
    std::memcpy(&word, from, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  };
  if (length < 64) {
    for (size_t k = 0; k < length; ++k) hash = (hash ^ uint8_t(data[k])) * 0x100000001B3ull;
    return hash;
  }
  for (size_t k = 0; k < 32; k += 8) mix(data + k);
  for (size_t k = length - 32; k < length; k += 8) mix(data + k);
  return hash;
}

// Up to this many members a block is compared with each part's first member directly.
constexpr size_t kFewMembers = 8;

}  // namespace

char* ContentClassifier::Slot(uint32_t position) { return buffers_.data() + size_t(position) * kBlockSize; }

void ContentClassifier::Classify(VerifiedFolders& folders, const Files& paths, uint64_t size,
                                 std::vector<int32_t>& classOf, std::vector<ErrorCode>& errors) {
  folders_ = &folders;
  size_ = size;
  classOf.assign(paths.size(), kUnique);
  errors.assign(paths.size(), 0);
  std::vector<Members> classes;
  Members all(paths.size());
  std::iota(all.begin(), all.end(), 0u);
  if (paths.size() <= batchSize_) {
    ReadInStep(paths, all, errors, classes);
  } else {
    // Too many to hold open at once. A first look at every file: members whose first
    // blocks differ can never be alike, and the rest fall into small sets.
    std::vector<uint64_t> firstHash(paths.size());
    firstBlock_.resize(kBlockSize);
    Members readable;
    for (uint32_t member : all) {
      platform::FileHandle file;
      size_t got = 0;
      errors[member] = Open(paths, member, file);
      if (errors[member] == 0) errors[member] = file.Read(firstBlock_.data(), kBlockSize, got);
      if (errors[member] == 0) errors[member] = file.Close();
      if (errors[member] != 0) continue;
      firstHash[member] = SampleHash(firstBlock_.data(), got);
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

void ContentClassifier::Settle(const Files& paths, const Members& candidates,
                               std::vector<ErrorCode>& errors, std::vector<Members>& classes) {
  const size_t firstClass = classes.size();
  for (size_t first = 0; first < candidates.size(); first += batchSize_) {
    const Members batch(candidates.begin() + long(first),
                        candidates.begin() + long(std::min(candidates.size(), first + batchSize_)));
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

void ContentClassifier::ReadInStep(const Files& paths, const Members& members,
                                   std::vector<ErrorCode>& errors, std::vector<Members>& classes) {
  if (buffers_.size() < kBlockSize * members.size()) buffers_.resize(kBlockSize * members.size());
  lengths_.assign(members.size(), 0);
  std::vector<platform::FileHandle> files(members.size());

  auto settle = [&](const std::vector<uint32_t>& part) {
    Members settled;
    for (uint32_t position : part) {
      files[position].Close();
      settled.push_back(members[position]);
    }
    classes.push_back(std::move(settled));
  };

  std::vector<uint32_t> opened;
  for (uint32_t position = 0; position < members.size(); ++position) {
    const uint32_t member = members[position];
    if (errors[member] == 0) errors[member] = Open(paths, member, files[position]);
    if (errors[member] == 0) opened.push_back(position);
  }
  std::vector<std::vector<uint32_t>> active;
  if (opened.size() == 1) settle(opened);
  if (opened.size() > 1) active.push_back(std::move(opened));

  // Every member of a part has read as far as the others. Reads never go beyond the
  // listed size, so nothing put in a file's place can keep the run reading.
  uint64_t offset = 0;
  while (!active.empty()) {
    std::vector<std::vector<uint32_t>> next;
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, size_ - offset));
    for (const std::vector<uint32_t>& part : active) {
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
        if (piece.size() > 1 && lengths_[piece.front()] == wanted && offset + wanted < size_) {
          next.push_back(std::move(piece));
          continue;
        }
        // The piece has read all it was listed with, or has ended early together.
        std::vector<std::vector<uint32_t>> ended;
        if (piece.size() > 1) SplitByEnd(files, piece, ended);
        else ended.push_back(std::move(piece));
        for (const std::vector<uint32_t>& settled : ended) settle(settled);
      }
    }
    active = std::move(next);
    offset += wanted;
  }
}

void ContentClassifier::SplitByEnd(std::vector<platform::FileHandle>& files, const std::vector<uint32_t>& part,
                                   std::vector<std::vector<uint32_t>>& pieces) {
  // Identical files end together: one that grew since the listing is nobody's twin.
  std::vector<uint32_t> ended;
  for (uint32_t position : part) {
    char probe;
    size_t got = 0;
    if (files[position].Read(&probe, 1, got) == 0 && got == 0) ended.push_back(position);
    else pieces.push_back({position});
  }
  if (!ended.empty()) pieces.push_back(std::move(ended));
}

void ContentClassifier::SplitByBlock(const std::vector<uint32_t>& positions, std::vector<std::vector<uint32_t>>& parts) {
  auto same = [&](uint32_t a, uint32_t b) {
    return lengths_[a] == lengths_[b] && std::memcmp(Slot(a), Slot(b), lengths_[a]) == 0;
  };
  if (positions.size() <= kFewMembers) {
    for (uint32_t position : positions) {
      auto home = std::find_if(parts.begin(), parts.end(),
                               [&](const std::vector<uint32_t>& part) { return same(part.front(), position); });
      if (home == parts.end()) parts.push_back({position});
      else home->push_back(position);
    }
    return;
  }
  // Many members: bucket them by a hash of their block, so that only members with equal
  // hashes are compared byte for byte.
  hashes_.resize(lengths_.size());
  std::vector<uint32_t> order = positions;
  for (uint32_t position : order) hashes_[position] = SampleHash(Slot(position), lengths_[position]);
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
