// Members that can all be held open, read in step and split by their blocks until each
// piece left is of identical members, which then share a class.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/group_call.h"
#include "engine/in_step_reading.h"

namespace twinspot {

class InStepSplitter {
 public:
  // Gives classes to the members members[run], at most blocks.BlocksHeld() of them.
  void Classify(GroupCall& call, const std::vector<uint32_t>& members, Range run, InStepBlocks& blocks);

  // The sorter's part in InStepBlocks::Read.
  void Split(Range part, std::vector<Range>& pieces);
  bool ReadsOn(Range) const { return true; }
  void Finish(GroupCall& call, Range piece);

 private:
  void SplitByRepresentatives(Range part, std::vector<Range>& pieces);

  InStepBlocks* blocks_ = nullptr;  // of the batch being read
  std::vector<uint64_t> blockHash_;  // by slot
};

}  // namespace twinspot
