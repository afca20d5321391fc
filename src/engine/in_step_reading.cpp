#include "engine/in_step_reading.h"

#include <algorithm>
#include <cstring>

namespace twinspot {

InStepBlocks::InStepBlocks(size_t blocksHeld) : blocksHeld_(std::max<size_t>(blocksHeld, 2)) {}

// Opens the batch as one part.
void InStepBlocks::Start(GroupCall& call) {
  if (lengths_.size() < batch_.size()) {
    lengths_.resize(batch_.size());
    ends_.resize(batch_.size());
  }
  std::fill(ends_.begin(), ends_.begin() + batch_.size(), End::kUntold);
  // Small files take only their own size a slot: a group of many small files then holds
  // little memory, whichever thread works it out.
  slotStride_ = size_t(std::min<uint64_t>(kBlockSize, call.Size())) + kSlotPadding;
  if (bufferBytes_ < batch_.size() * slotStride_) {
    bufferBytes_ = batch_.size() * slotStride_;
    buffers_.reset(new char[bufferBytes_]);
  }
  call.OpenEach(batch_, positions_);
  parts_.clear();
  if (positions_.size() > 1) parts_.push_back(Range{0, uint32_t(positions_.size())});
}

// Reads the next block of every member; members that fail are dropped.
Range InStepBlocks::ReadBlock(GroupCall& call, Range part, uint64_t offset, size_t wanted) {
  uint32_t kept = part.begin;
  // A read that returns less than it asked for has met the file's end.
  const bool last = offset + wanted == call.Size();
  for (uint32_t k = part.begin; k < part.end; ++k) {
    const uint32_t slot = positions_[k];
    const Result<size_t> got = call.Read(batch_[slot], offset, Slot(slot), wanted + (last ? 1 : 0));
    if (!got.IsOk()) continue;
    lengths_[slot] = *got;
    if (last) ends_[slot] = *got == wanted ? End::kAtSize : End::kPastSize;
    positions_[kept++] = slot;
  }
  return Range{part.begin, kept};
}

uint32_t InStepBlocks::GatherLikeFirst(Range part) {
  uint32_t next = part.begin + 1;
  for (uint32_t k = part.begin + 1; k < part.end; ++k)
    if (SameBlock(positions_[part.begin], positions_[k])) std::swap(positions_[next++], positions_[k]);
  return next;
}

bool InStepBlocks::SameBlock(uint32_t slotA, uint32_t slotB) const {
  return lengths_[slotA] == lengths_[slotB] && std::memcmp(Slot(slotA), Slot(slotB), lengths_[slotA]) == 0;
}

Range InStepBlocks::SplitByEnd(const GroupCall& call, Range piece) {
  uint32_t ended = piece.begin;
  for (uint32_t k = piece.begin; k < piece.end; ++k) {
    const uint32_t slot = positions_[k];
    const bool atSize = ends_[slot] == End::kUntold ? call.Files().EndsAtSize(batch_[slot]) : ends_[slot] == End::kAtSize;
    if (atSize) std::swap(positions_[ended++], positions_[k]);
  }
  return Range{piece.begin, ended};
}

}  // namespace twinspot
