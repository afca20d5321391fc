// Members too many to keep a block of each, hashed in step instead: all are held open and
// read block by block into one buffer that stays in the processor's cache, each block
// hashed whole and the members split by their hashes; a member whose hash has no partner
// is done. Members that hash alike to their end are confirmed byte for byte afterwards,
// so that only they are read twice. (2,000 files of 64 KiB sharing 48 KiB: 0.24 s read in
// step with a block each, 0.11 s hashed one by one with reopening, 0.08 s this way.)
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/group_call.h"

namespace twinspot {

class StepHashing {
 public:
  // Gives classes to the members members[run], all of which may be held open; confirm
  // gives them to each run of members that hash alike to their end, still open.
  void Classify(GroupCall& call, const std::vector<uint32_t>& members, Range run,
                const std::function<void(std::vector<uint32_t>&, Range)>& confirm);

 private:
  Range HashBlock(GroupCall& call, Range part, uint64_t offset, size_t wanted);
  void PlaceRun(GroupCall& call, Range run, size_t wanted, uint64_t end);

  std::vector<char> scratch_;  // the block read
  // By slot: the member, the length of its last block and the hash of all read so far.
  std::vector<uint32_t> batch_;
  std::vector<size_t> lengths_;
  std::vector<uint64_t> hashes_;
  std::vector<uint32_t> positions_;
  std::vector<Range> parts_, nextParts_;
  std::vector<uint32_t> candidates_;
  std::vector<Range> candidateRuns_;  // ranges of candidates_
};

}  // namespace twinspot
