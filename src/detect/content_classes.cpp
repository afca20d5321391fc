#include "detect/content_classes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

#include "detect/ranged_comparison.h"

namespace twinspot {

namespace {

// Up to this many members of a part are compared with each other's blocks directly: at
// most three comparisons a member, and none of the hashing, which pays only when a part is
// large enough that comparing against every class would cost more.
constexpr uint32_t kFewMembers = 4;

// A bucket hashed by the helpers too has at least this many members: below it, starting
// them costs more than they save.
constexpr uint32_t kLeastHelped = 64;
// A few files are compared by the helpers too in stretches of at least this many bytes
// each: reading a file from the page cache is bound by one core's copying (two 64 MiB
// pairs: 42 ms on one thread).
constexpr uint64_t kLeastStretch = 4u << 20;

// Bytes alike hash alike; different ones almost never do. Eight independent lanes, each
// folding a 128-bit product of its state and 16 bytes, keep the multiplier busy over every
// byte: about twice the speed of xxHash64's round here. A collision costs one
// byte-for-byte comparison, never truth.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr size_t kLanes = 8;

uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return uint64_t(product) ^ uint64_t(product >> 64);
}

uint64_t Word(const char* data) {
  uint64_t word;
  std::memcpy(&word, data, sizeof word);
  return word;
}

uint64_t Hash(const char* data, size_t length, uint64_t seed) {
  uint64_t lanes[kLanes];
  for (size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = seed + kPrime1 * (lane + 1);
  size_t k = 0;
  for (; k + 16 * kLanes <= length; k += 16 * kLanes)
    for (size_t lane = 0; lane < kLanes; ++lane)
      lanes[lane] = Fold(lanes[lane] ^ Word(data + k + 16 * lane), Word(data + k + 16 * lane + 8) ^ kPrime2);
  uint64_t hash = Fold(seed ^ length, kPrime1);
  for (uint64_t lane : lanes) hash = Fold(hash ^ lane, kPrime2);
  for (; k + 8 <= length; k += 8) hash = Fold(hash ^ Word(data + k), kPrime1);
  for (; k < length; ++k) hash = Fold(hash ^ uint8_t(data[k]), kPrime2);
  return hash;
}

// Sorts indices[begin, end) by their keys and calls each(start, end) for every run of
// equal keys; ties keep the indices ascending, so a group's first member stays first.
template <class Each>
void ForEachRunOfEqualKeys(std::vector<uint32_t>& indices, uint32_t begin, uint32_t end,
                           const std::vector<uint64_t>& keys, Each each) {
  std::sort(indices.begin() + begin, indices.begin() + end,
            [&](uint32_t a, uint32_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
  for (uint32_t start = begin; start < end;) {
    uint32_t stop = start + 1;
    while (stop < end && keys[indices[stop]] == keys[indices[start]]) ++stop;
    each(start, stop);
    start = stop;
  }
}

}  // namespace

ContentClassifier::ContentClassifier(size_t openFiles, size_t blocksHeld)
    : openFiles_(std::max<size_t>(openFiles, 2)), readInStep_(std::clamp<size_t>(blocksHeld, 2, openFiles_)),
      scratch_(kBlockSize) {}

size_t ContentClassifier::DefaultOpenFiles() {
  constexpr size_t kReserved = 8;
  const size_t quarter = platform::DescriptorLimit() / 4;
  return quarter > kReserved + 2 ? quarter - kReserved : 2;
}

ErrorCode ContentClassifier::Open(uint32_t member, platform::FileHandle& file) {
  return folders_->OpenForReading(*(*members_)[member], file);
}

void ContentClassifier::Classify(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files,
                                 uint64_t size, std::vector<int32_t>& classOf, std::vector<ErrorCode>& errors) {
  folders_ = &folders;
  members_ = &files;
  classOf_ = &classOf;
  errors_ = &errors;
  size_ = size;
  classOf.assign(files.size(), kUnique);
  errors.assign(files.size(), 0);
  order_.resize(files.size());
  std::iota(order_.begin(), order_.end(), 0u);
  const unsigned stretches = unsigned(std::min<uint64_t>(
      {uint64_t(helpers_) + 1, openFiles_ / std::max<size_t>(files.size(), 1), size / kLeastStretch}));
  if (stretches > 1 && files.size() >= 2 && files.size() <= kMostRangedMembers) ClassifyInStretches(stretches);
  else if (files.size() <= openFiles_) Settle(Range{0, uint32_t(files.size())});
  else SplitByPrefixes();
}

void ContentClassifier::ClassifyInStretches(unsigned stretches) {
  const std::vector<const TFilesListItem*>& files = *members_;
  const uint32_t identical = IdenticalPairsInRanges(*folders_, files, size_, stretches, *errors_);
  for (size_t i = 0; i < files.size(); ++i) {
    if ((*classOf_)[i] != kUnique) continue;
    for (size_t j = i + 1; j < files.size(); ++j) {
      if ((identical & PairBit(i, j)) == 0) continue;
      if ((*classOf_)[i] == kUnique) (*classOf_)[i] = NewClass();
      (*classOf_)[j] = (*classOf_)[i];
    }
  }
}

// ---- groups larger than the open-file budget ----

// Reading a large group in batches would leave every batch to be compared with the classes
// of every other, re-reading them. Instead each file is hashed alone, one open at a time:
// its first block, then twice as far as before while its bucket is still larger than the
// budget, so that only members of one bucket are ever read in step. Each round reads on
// from where the last stopped; the doubling keeps the opens few even for long files.
// Hashing every block of every file in one pass instead would read each file to its end
// even when its first block has no partner, and keep memory that grows with the files'
// length.
void ContentClassifier::SplitByPrefixes() {
  prefixHash_.assign(order_.size(), 0);
  buckets_.assign(1, Range{0, uint32_t(order_.size())});
  for (uint64_t hashed = 0, extent = std::min<uint64_t>(kBlockSize, size_); !buckets_.empty();
       hashed = extent, extent = std::min(size_, extent * 2)) {
    laterBuckets_.clear();
    for (Range bucket : buckets_) {
      bucket = HashPrefixes(bucket, hashed, extent);
      ForEachRunOfEqualKeys(order_, bucket.begin, bucket.end, prefixHash_,
                            [&](uint32_t start, uint32_t end) { SettleBucket(Range{start, end}, extent); });
    }
    std::swap(buckets_, laterBuckets_);
  }
}

// Extends every member's hash from its first hashed bytes (all alike in the bucket) to its
// first extent bytes, reading only the bytes in between; members that fail are dropped.
// Each member is a job of its own: a large bucket is shared with the helpers.
ContentClassifier::Range ContentClassifier::HashPrefixes(Range bucket, uint64_t hashed, uint64_t extent) {
  const unsigned helpers = bucket.Size() >= kLeastHelped ? unsigned(std::min<size_t>(helpers_, openFiles_ - 1)) : 0;
  if (helpers == 0) {
    for (uint32_t k = bucket.begin; k < bucket.end; ++k) HashPrefix(order_[k], hashed, extent, scratch_.data(), true);
  } else {
    helperScratch_.resize(size_t(helpers) * kBlockSize);
    std::atomic<uint32_t> next{bucket.begin};
    auto hashSome = [&](char* scratch) {
      for (uint32_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bucket.end;)
        HashPrefix(order_[k], hashed, extent, scratch, false);
    };
    std::vector<std::thread> threads;
    for (unsigned h = 0; h < helpers; ++h) threads.emplace_back(hashSome, helperScratch_.data() + size_t(h) * kBlockSize);
    hashSome(scratch_.data());
    for (std::thread& thread : threads) thread.join();
  }
  uint32_t kept = bucket.begin;
  for (uint32_t k = bucket.begin; k < bucket.end; ++k) {
    if ((*errors_)[order_[k]] == 0) order_[kept++] = order_[k];
  }
  return Range{bucket.begin, kept};
}

void ContentClassifier::HashPrefix(uint32_t member, uint64_t hashed, uint64_t extent, char* scratch, bool alone) {
  platform::FileHandle file;
  ErrorCode& error = (*errors_)[member];
  error = Open(member, file);
  if (error == 0 && hashed != 0) error = file.Seek(hashed);
  for (uint64_t done = hashed; error == 0 && done < extent;) {
    if (alone) BetweenBlocks();
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, extent - done));
    size_t got = 0;
    error = file.Read(scratch, wanted, got);
    prefixHash_[member] = Hash(scratch, got, prefixHash_[member]);
    done = got < wanted ? extent : done + wanted;
  }
}

void ContentClassifier::SettleBucket(Range bucket, uint64_t extent) {
  if (bucket.Size() < 2) return;
  if (bucket.Size() <= openFiles_) Settle(bucket);
  else if (extent < size_) laterBuckets_.push_back(bucket);
  else Confirm(order_, bucket);
}

// Members that can all be held open.
void ContentClassifier::Settle(Range members) {
  if (members.Size() > readInStep_) {
    HashInStep(members);
    return;
  }
  batch_.assign(order_.begin() + members.begin, order_.begin() + members.end);
  ReadInStep();
}

// ---- hashing in step ----

// Too many members to keep a block of each: all are held open and read block by block into
// one buffer that stays in the processor's cache, each block hashed whole and the members
// split by their hashes; a member whose hash has no partner is done. Members that hash
// alike to their end are candidates, confirmed byte for byte afterwards, so that only
// they are read twice. A run over 2,000 files of 64 KiB sharing 48 KiB took 0.24 s when
// they were read in step with a block each, 0.11 s hashing them one by one with reopening,
// 0.08 s this way.
template <typename SplitPart>
void ContentClassifier::InRounds(SplitPart split) {
  for (uint64_t offset = 0; !parts_.empty();) {
    BetweenBlocks();
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, size_ - offset));
    nextParts_.clear();
    for (Range part : parts_) split(part, wanted, offset + wanted);
    std::swap(parts_, nextParts_);
    offset += wanted;
  }
}

void ContentClassifier::HashInStep(Range bucket) {
  batch_.assign(order_.begin() + bucket.begin, order_.begin() + bucket.end);
  MakeSlots();
  std::fill(blockHash_.begin(), blockHash_.begin() + long(batch_.size()), 0);
  candidates_.clear();
  candidateRuns_.clear();
  StartParts();
  InRounds([&](Range part, size_t wanted, uint64_t end) {
    part = HashBlock(part, wanted);
    ForEachRunOfEqualKeys(positions_, part.begin, part.end, blockHash_,
                          [&](uint32_t first, uint32_t last) { PlaceRun(Range{first, last}, wanted, end); });
  });
  for (Range run : candidateRuns_) Confirm(candidates_, run);
}

// Extends the hash of every member by its next block; members that fail are dropped.
ContentClassifier::Range ContentClassifier::HashBlock(Range part, size_t wanted) {
  uint32_t kept = part.begin;
  for (uint32_t k = part.begin; k < part.end; ++k) {
    const uint32_t slot = positions_[k];
    ErrorCode& error = (*errors_)[batch_[slot]];
    error = files_[slot].Read(scratch_.data(), wanted, lengths_[slot]);
    if (error == 0) {
      blockHash_[slot] = Hash(scratch_.data(), lengths_[slot], blockHash_[slot]);
      positions_[kept++] = slot;
    } else {
      files_[slot].Close();
    }
  }
  return Range{part.begin, kept};
}

// A run of equal hashes reads on while it has partners, its files have not ended early and
// bytes are left; at the end it is a candidate.
void ContentClassifier::PlaceRun(Range run, size_t wanted, uint64_t end) {
  if (run.Size() > 1 && lengths_[positions_[run.begin]] == wanted && end < size_) {
    nextParts_.push_back(run);
    return;
  }
  if (run.Size() > 1) {
    candidateRuns_.push_back(Range{uint32_t(candidates_.size()), uint32_t(candidates_.size() + run.Size())});
    for (uint32_t k = run.begin; k < run.end; ++k) candidates_.push_back(batch_[positions_[k]]);
  }
  for (uint32_t k = run.begin; k < run.end; ++k) files_[positions_[k]].Close();
}

// ---- confirming byte for byte ----

// The members are expected to be alike: each batch is read in step with the first member,
// the leader, and compared with it alone. Only members that differ from their leader (a
// hash collision, a file changed meanwhile) are set aside and read again, with a leader
// of their own.
void ContentClassifier::Confirm(std::vector<uint32_t>& members, Range run) {
  const uint32_t room = uint32_t(readInStep_ - 1);  // beside the leader
  leading_ = true;
  while (run.Size() > 1) {
    const uint32_t leader = members[run.begin];
    leaderClass_ = kUnique;
    setAside_.clear();
    for (uint32_t first = run.begin + 1; first < run.end; first += room) {
      const uint32_t last = std::min(run.end, first + room);
      if ((*errors_)[leader] != 0) {
        setAside_.insert(setAside_.end(), members.begin() + first, members.begin() + last);
        continue;
      }
      batch_.assign(1, leader);
      batch_.insert(batch_.end(), members.begin() + first, members.begin() + last);
      ReadInStep();
    }
    std::copy(setAside_.begin(), setAside_.end(), members.begin() + run.begin);
    run.end = run.begin + uint32_t(setAside_.size());
  }
  leading_ = false;
}

// ---- reading in step ----

void ContentClassifier::MakeSlots() {
  if (files_.size() < batch_.size()) files_.resize(batch_.size());
  if (lengths_.size() < batch_.size()) {
    lengths_.resize(batch_.size());
    blockHash_.resize(batch_.size());
  }
}

// Every member of a part has read as far as the others. Reads never go beyond the listed
// size, so nothing put in a file's place can keep the run reading.
void ContentClassifier::ReadInStep() {
  MakeSlots();
  // Small files take only their own size a slot: a group of many small files then holds
  // little memory, whichever thread works it out.
  slotSize_ = size_t(std::min<uint64_t>(kBlockSize, size_));
  if (buffers_.size() < batch_.size() * slotSize_) buffers_.resize(batch_.size() * slotSize_);
  StartParts();
  InRounds([&](Range part, size_t wanted, uint64_t end) {
    SplitByBlock(ReadBlock(part, wanted));
    for (Range piece : pieces_) Place(piece, wanted, end);
  });
}

// Opens the batch as one part; a member without a partner left is done at once.
void ContentClassifier::StartParts() {
  positions_.clear();
  for (uint32_t slot = 0; slot < batch_.size(); ++slot) {
    ErrorCode& error = (*errors_)[batch_[slot]];
    if (error == 0) error = Open(batch_[slot], files_[slot]);
    if (error == 0) positions_.push_back(slot);
  }
  parts_.clear();
  if (positions_.size() > 1) parts_.push_back(Range{0, uint32_t(positions_.size())});
  else if (positions_.size() == 1) Finish(Range{0, 1});
}

// Reads the next block of every member; members that fail are dropped.
ContentClassifier::Range ContentClassifier::ReadBlock(Range part, size_t wanted) {
  uint32_t kept = part.begin;
  for (uint32_t k = part.begin; k < part.end; ++k) {
    const uint32_t slot = positions_[k];
    ErrorCode& error = (*errors_)[batch_[slot]];
    error = files_[slot].Read(Slot(slot), wanted, lengths_[slot]);
    if (error == 0) positions_[kept++] = slot;
    else files_[slot].Close();
  }
  return Range{part.begin, kept};
}

// Splits a part into pieces_ of members whose blocks are equal; a large part is first
// split by the blocks' hashes. While leading, only the leader's block matters.
void ContentClassifier::SplitByBlock(Range part) {
  pieces_.clear();
  if (leading_ || part.Size() <= kFewMembers) {
    SplitByRepresentatives(part);
    return;
  }
  for (uint32_t k = part.begin; k < part.end; ++k)
    blockHash_[positions_[k]] = Hash(Slot(positions_[k]), lengths_[positions_[k]], 0);
  ForEachRunOfEqualKeys(positions_, part.begin, part.end, blockHash_,
                        [&](uint32_t start, uint32_t end) { SplitByRepresentatives(Range{start, end}); });
}

// Each member joins the first class whose representative's block equals its own. The
// first member of a part stays first of its piece, so a leader stays in front; while
// leading, only the leader's class matters and the rest stay together, to be set aside.
void ContentClassifier::SplitByRepresentatives(Range part) {
  for (uint32_t first = part.begin; first < part.end;) {
    uint32_t next = first + 1;
    for (uint32_t k = first + 1; k < part.end; ++k)
      if (SameBlock(positions_[first], positions_[k])) std::swap(positions_[next++], positions_[k]);
    pieces_.push_back(Range{first, next});
    if (leading_ && next < part.end) {
      pieces_.push_back(Range{next, part.end});
      return;
    }
    first = next;
  }
}

bool ContentClassifier::SameBlock(uint32_t slotA, uint32_t slotB) const {
  return lengths_[slotA] == lengths_[slotB] && std::memcmp(Slot(slotA), Slot(slotB), lengths_[slotA]) == 0;
}

// A piece reads on while it has partners, its files have not ended early and bytes are
// left; end is the offset it has read to.
void ContentClassifier::Place(Range piece, size_t wanted, uint64_t end) {
  const uint32_t front = positions_[piece.begin];
  if (piece.Size() > 1 && Led(piece) && lengths_[front] == wanted && end < size_) nextParts_.push_back(piece);
  else Finish(piece);
}

void ContentClassifier::Finish(Range piece) {
  if (!Led(piece)) {
    SetAside(piece);
  } else if (piece.Size() > 1) {
    const Range ended = SplitByEnd(piece);
    if (ended.Size() > 1 && Led(ended)) AssignClass(ended);
    else if (ended.Size() > 0 && !Led(ended)) SetAside(ended);
  }
  for (uint32_t k = piece.begin; k < piece.end; ++k) files_[positions_[k]].Close();
}

// Identical files end together: one that grew since the listing is nobody's twin. The
// members at their end are moved to the front and returned.
ContentClassifier::Range ContentClassifier::SplitByEnd(Range piece) {
  uint32_t ended = piece.begin;
  for (uint32_t k = piece.begin; k < piece.end; ++k) {
    char probe;
    size_t got = 0;
    if (files_[positions_[k]].Read(&probe, 1, got) == 0 && got == 0) std::swap(positions_[ended++], positions_[k]);
  }
  return Range{piece.begin, ended};
}

bool ContentClassifier::Led(Range piece) const { return !leading_ || positions_[piece.begin] == 0; }

void ContentClassifier::AssignClass(Range piece) {
  int32_t id = leaderClass_;
  if (!leading_) id = NewClass();
  else if (id == kUnique) id = leaderClass_ = NewClass();
  for (uint32_t k = piece.begin; k < piece.end; ++k) (*classOf_)[batch_[positions_[k]]] = id;
}

void ContentClassifier::SetAside(Range piece) {
  for (uint32_t k = piece.begin; k < piece.end; ++k) setAside_.push_back(batch_[positions_[k]]);
}

}  // namespace twinspot
