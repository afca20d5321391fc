// A batch of members that can all be held open, read in step a block of each at a time
// into a slot of its own, its parts split by their blocks as soon as those differ: every
// file is read about once and only as far as it has a partner. How a part splits and what
// a finished piece means is the sorter's: a splitter's, which gives classes to every piece
// of identical members, or a confirmer's, which holds members to one leader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/group_call.h"

namespace twinspot {

class InStepBlocks {
 public:
  // At most blocksHeld members are read in step (at least two).
  explicit InStepBlocks(size_t blocksHeld);
  size_t BlocksHeld() const { return blocksHeld_; }
  // Gives back the room of a large group's blocks, so that every worker does not keep
  // the most it ever needed; the blocks of a few small files stay for the next group.
  void ReleaseLargeBlocks() {
    if (bufferBytes_ > kKeptBufferBytes) {
      buffers_.reset();
      bufferBytes_ = 0;
    }
  }

  // The members to read, by slot, filled by the sorter before Read.
  std::vector<uint32_t>& Batch() { return batch_; }
  // Reads the batch in step from its first block: sorter.Split(part, pieces) splits a part
  // (positions whose blocks were just read) into pieces; a piece reads on while it has
  // partners, sorter.ReadsOn(piece), its files have not ended early and bytes are left,
  // else sorter.Finish(call, piece). A member that fails to open or read is dropped.
  template <typename Sorter>
  void Read(GroupCall& call, Sorter& sorter);

  // Of the position k of a part: the slot, and the member in it.
  uint32_t SlotAt(uint32_t k) const { return positions_[k]; }
  uint32_t MemberAt(uint32_t k) const { return batch_[positions_[k]]; }
  const char* Block(uint32_t slot) const { return Slot(slot); }
  size_t Length(uint32_t slot) const { return lengths_[slot]; }
  std::vector<uint32_t>& Positions() { return positions_; }
  // Moves the members of part whose blocks equal its first member's right behind it, the
  // first staying first; returns where they end.
  uint32_t GatherLikeFirst(Range part);
  // Moves the members of piece at their end to its front; returns them.
  Range SplitByEnd(const GroupCall& call, Range piece);

 private:
  // What the last block read of a slot told of the file's end.
  enum class End : uint8_t { kUntold, kAtSize, kPastSize };

  void Start(GroupCall& call);
  Range ReadBlock(GroupCall& call, Range part, uint64_t offset, size_t wanted);
  bool SameBlock(uint32_t slotA, uint32_t slotB) const;
  char* Slot(uint32_t slot) { return buffers_.get() + size_t(slot) * slotStride_; }
  const char* Slot(uint32_t slot) const { return buffers_.get() + size_t(slot) * slotStride_; }

  // A slot's room past its block: the last block asks for a byte more than the file's
  // listed end, so that the one read tells whether the file ends there (a read of a
  // byte at the end took a fourth of the reads of a tree of small twins).
  static constexpr size_t kSlotPadding = 64;
  // Two whole blocks, the most a pair of files holds.
  static constexpr size_t kKeptBufferBytes = 2 * (kBlockSize + kSlotPadding);

  const size_t blocksHeld_;
  // By slot: the batch's members, the block read of each, its length, and what it told
  // of the file's end.
  std::vector<uint32_t> batch_;
  // Uncleared: every byte compared was read into it first.
  std::unique_ptr<char[]> buffers_;
  size_t bufferBytes_ = 0;
  size_t slotStride_ = kBlockSize + kSlotPadding;  // a block, or the whole of a smaller file, and the padding
  std::vector<size_t> lengths_;
  std::vector<End> ends_;
  // Slots, and the parts of them still together.
  std::vector<uint32_t> positions_;
  std::vector<Range> parts_, nextParts_, pieces_;
};

// One round a block over the parts still together, until none is left: split(part,
// offset, wanted) reads each part's next block and moves what stays together into
// nextParts; between rounds the console may show what it holds.
template <typename SplitPart>
void InRounds(const GroupCall& call, std::vector<Range>& parts, std::vector<Range>& nextParts, SplitPart split) {
  for (uint64_t offset = 0; !parts.empty();) {
    call.BetweenBlocks();
    const size_t wanted = size_t(std::min<uint64_t>(kBlockSize, call.Size() - offset));
    nextParts.clear();
    for (Range part : parts) split(part, offset, wanted);
    std::swap(parts, nextParts);
    offset += wanted;
  }
}

// Every member of a part has read as far as the others. Reads never go beyond the listed
// size, so nothing put in a file's place can keep the run reading.
template <typename Sorter>
void InStepBlocks::Read(GroupCall& call, Sorter& sorter) {
  Start(call);
  if (positions_.size() == 1) sorter.Finish(call, Range{0, 1});  // no partner left
  InRounds(call, parts_, nextParts_, [&](Range part, uint64_t offset, size_t wanted) {
    pieces_.clear();
    sorter.Split(ReadBlock(call, part, offset, wanted), pieces_);
    for (Range piece : pieces_) {
      if (piece.Size() > 1 && sorter.ReadsOn(piece) && lengths_[positions_[piece.begin]] == wanted &&
          offset + wanted < call.Size())
        nextParts_.push_back(piece);
      else
        sorter.Finish(call, piece);
    }
  });
}

}  // namespace twinspot
