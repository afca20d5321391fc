// Members that can all be held open, read in step a block of each at a time and split by
// their blocks as soon as those differ, so that every file is read about once and only as
// far as it has a partner; and members expected alike, confirmed byte for byte against
// one leader in the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/group_call.h"

namespace twinspot {

class InStepReading {
 public:
  // At most blocksHeld members are read in step (at least two).
  explicit InStepReading(size_t blocksHeld);
  size_t BlocksHeld() const { return blocksHeld_; }
  // Gives back the room of a large group's blocks, so that every worker does not keep
  // the most it ever needed; the blocks of a few small files stay for the next group.
  void ReleaseLargeBlocks() {
    if (buffers_.capacity() > kKeptBufferBytes) std::vector<char>().swap(buffers_);
  }

  // Gives classes to the members members[run], at most BlocksHeld() of them.
  void Classify(GroupCall& call, const std::vector<uint32_t>& members, Range run);
  // Gives classes to the members members[run], expected alike, each batch read in step
  // with a leader; only those that differ from their leader (a hash collision, a file
  // changed meanwhile) are read again, with a leader of their own. members[run] is
  // reordered.
  void Confirm(GroupCall& call, std::vector<uint32_t>& members, Range run);

 private:
  void ReadBatch(GroupCall& call);
  void StartParts(GroupCall& call);
  Range ReadBlock(GroupCall& call, Range part, uint64_t offset, size_t wanted);
  void SplitByBlock(Range part);
  void SplitByRepresentatives(Range part);
  void Place(GroupCall& call, Range piece, size_t wanted, uint64_t end);
  void Finish(GroupCall& call, Range piece);
  Range SplitByEnd(GroupCall& call, Range piece);
  bool Led(Range piece) const;
  void AssignClass(GroupCall& call, Range piece);
  void SetAside(Range piece);
  bool SameBlock(uint32_t slotA, uint32_t slotB) const;
  char* Slot(uint32_t slot) { return buffers_.data() + size_t(slot) * slotSize_; }
  const char* Slot(uint32_t slot) const { return buffers_.data() + size_t(slot) * slotSize_; }

  static constexpr size_t kKeptBufferBytes = 32u << 10;

  const size_t blocksHeld_;
  // While confirming, the leader is slot 0 of every batch.
  bool leading_ = false;
  int32_t leaderClass_ = kNoClass;
  std::vector<uint32_t> setAside_;

  // By slot: the batch's members, the block read of each, its length and hash.
  std::vector<uint32_t> batch_;
  std::vector<char> buffers_;
  size_t slotSize_ = kBlockSize;  // a block, or the whole of a smaller file
  std::vector<size_t> lengths_;
  std::vector<uint64_t> blockHash_;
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

}  // namespace twinspot
