// Members expected alike (their hashes agree to the end), confirmed byte for byte: each
// batch read in step with one leader, and only those that differ from their leader (a
// hash collision, a file changed meanwhile) read again, with a leader of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/group_call.h"
#include "engine/in_step_reading.h"

namespace twinspot {

class LeaderConfirmer {
 public:
  // Gives classes to the members members[run]; members[run] is reordered.
  void Confirm(GroupCall& call, std::vector<uint32_t>& members, Range run, InStepBlocks& blocks);

  // The sorter's part in InStepBlocks::Read: only the leader's block matters, and a piece
  // without the leader is set aside for another round.
  void Split(Range part, std::vector<Range>& pieces);
  bool ReadsOn(Range piece) const { return Led(piece); }
  void Finish(GroupCall& call, Range piece);

 private:
  // The leader is slot 0 of every batch, and stays first of its piece.
  bool Led(Range piece) const { return blocks_->SlotAt(piece.begin) == 0; }
  void SetAside(Range piece);

  InStepBlocks* blocks_ = nullptr;  // of the batch being read
  int32_t leaderClass_ = kNoClass;
  std::vector<uint32_t> setAside_;
};

}  // namespace twinspot
