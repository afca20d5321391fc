/*
 * Sorts a run into classes of identical members, each round holding the rest against one leader.
 * Confirm fills the batches; the block reader calls back Split, ReadsOn and Finish, which class
 * the leader's twins and gather the others in setAside_, the next round's run.
 */
#include "engine/leader_confirmer.h"

#include <algorithm>

namespace twinspot {

void LeaderConfirmer::Confirm(GroupCall& call, std::vector<uint32_t>& members, Range run, InStepBlocks& blocks) {
  blocks_ = &blocks;
  const uint32_t room = uint32_t(blocks.BlocksHeld() - 1);  // beside the leader
  std::vector<uint32_t>& batch = blocks.Batch();
  while (run.Size() > 1) {
    const uint32_t leader = members[run.begin];
    leaderClass_ = kNoClass;
    setAside_.clear();
    for (uint32_t first = run.begin + 1; first < run.end; first += room) {
      const uint32_t last = std::min(run.end, first + room);
      // A leader no longer readable after an earlier batch can confirm nobody, so the batches left
      // pass unread to the next round's leader.
      if (!call.Book().Readable(leader)) {
        setAside_.insert(setAside_.end(), members.begin() + first, members.begin() + last);
        continue;
      }
      batch.assign(1, leader);
      batch.insert(batch.end(), members.begin() + first, members.begin() + last);
      blocks.Read(call, *this);
    }
    call.Files().Close(leader);
    // The leader is never set aside, so each round's run is shorter and the loop ends.
    std::copy(setAside_.begin(), setAside_.end(), members.begin() + run.begin);
    run.end = run.begin + uint32_t(setAside_.size());
  }
}

void LeaderConfirmer::Split(Range part, std::vector<Range>& pieces) {
  const uint32_t next = blocks_->GatherLikeFirst(part);
  pieces.push_back(Range{part.begin, next});
  if (next < part.end) pieces.push_back(Range{next, part.end});
}

// Members done are closed; the leader stays open for the next batch of its run.
void LeaderConfirmer::Finish(GroupCall& call, Range piece) {
  if (!Led(piece)) {
    SetAside(piece);
  } else if (piece.Size() > 1) {
    const Range ended = blocks_->SplitByEnd(call, piece);
    if (ended.Size() > 1 && Led(ended)) {
      if (leaderClass_ == kNoClass) leaderClass_ = call.Book().NewClass();
      for (uint32_t k = ended.begin; k < ended.end; ++k) call.Book().SetClass(blocks_->MemberAt(k), leaderClass_);
    } else if (ended.Size() > 0 && !Led(ended)) {
      // The leader does not end at the listed size, but these do and may still match each other.
      SetAside(ended);
    }
  }
  for (uint32_t k = piece.begin; k < piece.end; ++k)
    if (blocks_->SlotAt(k) != 0) call.Files().Close(blocks_->MemberAt(k));
}

void LeaderConfirmer::SetAside(Range piece) {
  for (uint32_t k = piece.begin; k < piece.end; ++k) setAside_.push_back(blocks_->MemberAt(k));
}

}  // namespace twinspot
