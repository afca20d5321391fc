#include "engine/step_hashing.h"

#include "engine/block_hash.h"
#include "engine/in_step_reading.h"

namespace twinspot {

void StepHashing::Classify(GroupCall& call, const std::vector<uint32_t>& members, Range run,
                           const std::function<void(std::vector<uint32_t>&, Range)>& confirm) {
  // Made on first use: of a run's workers, those that meet no such group keep none.
  if (scratch_.empty()) scratch_.resize(kBlockSize);
  batch_.assign(members.begin() + run.begin, members.begin() + run.end);
  lengths_.assign(batch_.size(), 0);
  hashes_.assign(batch_.size(), 0);
  candidates_.clear();
  candidateRuns_.clear();
  call.OpenEach(batch_, positions_);
  parts_.clear();
  if (positions_.size() > 1) parts_.push_back(Range{0, uint32_t(positions_.size())});
  else if (positions_.size() == 1) call.Files().Close(batch_[positions_[0]]);
  InRounds(call, parts_, nextParts_, [&](Range part, uint64_t offset, size_t wanted) {
    part = HashBlock(call, part, offset, wanted);
    ForEachRunOfEqualKeys(positions_, part.begin, part.end, hashes_,
                          [&](uint32_t first, uint32_t last) { PlaceRun(call, Range{first, last}, wanted, offset + wanted); });
  });
  // The candidates are still open: confirming reads them through the same handles.
  for (Range candidates : candidateRuns_) confirm(candidates_, candidates);
}

// Extends the hash of every member by its next block; members that fail are dropped.
Range StepHashing::HashBlock(GroupCall& call, Range part, uint64_t offset, size_t wanted) {
  uint32_t kept = part.begin;
  for (uint32_t k = part.begin; k < part.end; ++k) {
    const uint32_t slot = positions_[k];
    const Result<size_t> got = call.Read(batch_[slot], offset, scratch_.data(), wanted);
    if (!got.IsOk()) continue;
    lengths_[slot] = *got;
    hashes_[slot] = BlockHash(scratch_.data(), lengths_[slot], hashes_[slot]);
    positions_[kept++] = slot;
  }
  return Range{part.begin, kept};
}

// A run of equal hashes reads on while it has partners, its files have not ended early and
// bytes are left; at the end it is a candidate.
void StepHashing::PlaceRun(GroupCall& call, Range run, size_t wanted, uint64_t end) {
  if (run.Size() > 1 && lengths_[positions_[run.begin]] == wanted && end < call.Size()) {
    nextParts_.push_back(run);
    return;
  }
  if (run.Size() > 1) {
    candidateRuns_.push_back(Range{uint32_t(candidates_.size()), uint32_t(candidates_.size() + run.Size())});
    for (uint32_t k = run.begin; k < run.end; ++k) candidates_.push_back(batch_[positions_[k]]);
    return;
  }
  call.Files().Close(batch_[positions_[run.begin]]);
}

}  // namespace twinspot
