#include "detect/in_step_reading.h"

#include <algorithm>
#include <cstring>

#include "detect/block_hash.h"

namespace twinspot {

namespace {

// Up to this many members of a part are compared with each other's blocks directly: at
// most three comparisons a member, and none of the hashing, which pays only when a part is
// large enough that comparing against every class would cost more.
constexpr uint32_t kFewMembers = 4;

}  // namespace

InStepReading::InStepReading(size_t blocksHeld) : blocksHeld_(std::max<size_t>(blocksHeld, 2)) {}

void InStepReading::Classify(GroupCall& call, const std::vector<uint32_t>& members, Range run) {
  batch_.assign(members.begin() + run.begin, members.begin() + run.end);
  ReadBatch(call);
}

void InStepReading::Confirm(GroupCall& call, std::vector<uint32_t>& members, Range run) {
  const uint32_t room = uint32_t(blocksHeld_ - 1);  // beside the leader
  leading_ = true;
  while (run.Size() > 1) {
    const uint32_t leader = members[run.begin];
    leaderClass_ = kNoClass;
    setAside_.clear();
    for (uint32_t first = run.begin + 1; first < run.end; first += room) {
      const uint32_t last = std::min(run.end, first + room);
      if (!call.Readable(leader)) {
        setAside_.insert(setAside_.end(), members.begin() + first, members.begin() + last);
        continue;
      }
      batch_.assign(1, leader);
      batch_.insert(batch_.end(), members.begin() + first, members.begin() + last);
      ReadBatch(call);
    }
    call.Close(leader);
    std::copy(setAside_.begin(), setAside_.end(), members.begin() + run.begin);
    run.end = run.begin + uint32_t(setAside_.size());
  }
  leading_ = false;
}

// Every member of a part has read as far as the others. Reads never go beyond the listed
// size, so nothing put in a file's place can keep the run reading.
void InStepReading::ReadBatch(GroupCall& call) {
  if (lengths_.size() < batch_.size()) {
    lengths_.resize(batch_.size());
    blockHash_.resize(batch_.size());
  }
  // Small files take only their own size a slot: a group of many small files then holds
  // little memory, whichever thread works it out.
  slotSize_ = size_t(std::min<uint64_t>(kBlockSize, call.Size()));
  if (buffers_.size() < batch_.size() * slotSize_) buffers_.resize(batch_.size() * slotSize_);
  StartParts(call);
  InRounds(call, parts_, nextParts_, [&](Range part, uint64_t offset, size_t wanted) {
    SplitByBlock(ReadBlock(call, part, offset, wanted));
    for (Range piece : pieces_) Place(call, piece, wanted, offset + wanted);
  });
}

// Opens the batch as one part; a member without a partner left is done at once.
void InStepReading::StartParts(GroupCall& call) {
  call.OpenEach(batch_, positions_);
  parts_.clear();
  if (positions_.size() > 1) parts_.push_back(Range{0, uint32_t(positions_.size())});
  else if (positions_.size() == 1) Finish(call, Range{0, 1});
}

// Reads the next block of every member; members that fail are dropped.
Range InStepReading::ReadBlock(GroupCall& call, Range part, uint64_t offset, size_t wanted) {
  uint32_t kept = part.begin;
  for (uint32_t k = part.begin; k < part.end; ++k) {
    const uint32_t slot = positions_[k];
    const Result<size_t> got = call.Read(batch_[slot], offset, Slot(slot), wanted);
    if (!got.IsOk()) continue;
    lengths_[slot] = *got;
    positions_[kept++] = slot;
  }
  return Range{part.begin, kept};
}

// Splits a part into pieces_ of members whose blocks are equal; a large part is first
// split by the blocks' hashes. While leading, only the leader's block matters.
void InStepReading::SplitByBlock(Range part) {
  pieces_.clear();
  if (leading_ || part.Size() <= kFewMembers) {
    SplitByRepresentatives(part);
    return;
  }
  for (uint32_t k = part.begin; k < part.end; ++k)
    blockHash_[positions_[k]] = BlockHash(Slot(positions_[k]), lengths_[positions_[k]], 0);
  ForEachRunOfEqualKeys(positions_, part.begin, part.end, blockHash_,
                        [&](uint32_t start, uint32_t end) { SplitByRepresentatives(Range{start, end}); });
}

// Each member joins the first class whose representative's block equals its own. The
// first member of a part stays first of its piece, so a leader stays in front; while
// leading, only the leader's class matters and the rest stay together, to be set aside.
void InStepReading::SplitByRepresentatives(Range part) {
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

bool InStepReading::SameBlock(uint32_t slotA, uint32_t slotB) const {
  return lengths_[slotA] == lengths_[slotB] && std::memcmp(Slot(slotA), Slot(slotB), lengths_[slotA]) == 0;
}

// A piece reads on while it has partners, its files have not ended early and bytes are
// left; end is the offset it has read to.
void InStepReading::Place(GroupCall& call, Range piece, size_t wanted, uint64_t end) {
  const uint32_t front = positions_[piece.begin];
  if (piece.Size() > 1 && Led(piece) && lengths_[front] == wanted && end < call.Size()) nextParts_.push_back(piece);
  else Finish(call, piece);
}

// Members done are closed; a leader stays open for the next batch of its run.
void InStepReading::Finish(GroupCall& call, Range piece) {
  if (!Led(piece)) {
    SetAside(piece);
  } else if (piece.Size() > 1) {
    const Range ended = SplitByEnd(call, piece);
    if (ended.Size() > 1 && Led(ended)) AssignClass(call, ended);
    else if (ended.Size() > 0 && !Led(ended)) SetAside(ended);
  }
  for (uint32_t k = piece.begin; k < piece.end; ++k)
    if (!leading_ || positions_[k] != 0) call.Close(batch_[positions_[k]]);
}

// The members at their end are moved to the front and returned.
Range InStepReading::SplitByEnd(GroupCall& call, Range piece) {
  uint32_t ended = piece.begin;
  for (uint32_t k = piece.begin; k < piece.end; ++k)
    if (call.EndsAtSize(batch_[positions_[k]])) std::swap(positions_[ended++], positions_[k]);
  return Range{piece.begin, ended};
}

void InStepReading::SetAside(Range piece) {
  for (uint32_t k = piece.begin; k < piece.end; ++k) setAside_.push_back(batch_[positions_[k]]);
}

bool InStepReading::Led(Range piece) const { return !leading_ || positions_[piece.begin] == 0; }

void InStepReading::AssignClass(GroupCall& call, Range piece) {
  int32_t id = leaderClass_;
  if (!leading_) id = call.NewClass();
  else if (id == kNoClass) id = leaderClass_ = call.NewClass();
  for (uint32_t k = piece.begin; k < piece.end; ++k) call.SetClass(batch_[positions_[k]], id);
}

}  // namespace twinspot
