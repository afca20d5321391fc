#include "engine/in_step_splitter.h"

#include "engine/block_hash.h"

namespace twinspot {

namespace {

// Up to this many members of a part are compared with each other's blocks directly: at
// most three comparisons a member, and none of the hashing, which pays only when a part is
// large enough that comparing against every class would cost more.
constexpr uint32_t kFewMembers = 4;

}  // namespace

void InStepSplitter::Classify(GroupCall& call, const std::vector<uint32_t>& members, Range run,
                              InStepBlocks& blocks) {
  blocks_ = &blocks;
  blocks.Batch().assign(members.begin() + run.begin, members.begin() + run.end);
  if (blockHash_.size() < run.Size()) blockHash_.resize(run.Size());
  blocks.Read(call, *this);
}

// A large part is first split by the blocks' hashes.
void InStepSplitter::Split(Range part, std::vector<Range>& pieces) {
  if (part.Size() <= kFewMembers) {
    SplitByRepresentatives(part, pieces);
    return;
  }
  for (uint32_t k = part.begin; k < part.end; ++k) {
    const uint32_t slot = blocks_->SlotAt(k);
    blockHash_[slot] = BlockHash(blocks_->Block(slot), blocks_->Length(slot), 0);
  }
  ForEachRunOfEqualKeys(blocks_->Positions(), part.begin, part.end, blockHash_,
                        [&](uint32_t start, uint32_t end) { SplitByRepresentatives(Range{start, end}, pieces); });
}

// Each member joins the first class whose representative's block equals its own.
void InStepSplitter::SplitByRepresentatives(Range part, std::vector<Range>& pieces) {
  for (uint32_t first = part.begin; first < part.end;) {
    const uint32_t next = blocks_->GatherLikeFirst(Range{first, part.end});
    pieces.push_back(Range{first, next});
    first = next;
  }
}

// The members of a piece that end together are identical.
void InStepSplitter::Finish(GroupCall& call, Range piece) {
  if (piece.Size() > 1) {
    const Range ended = blocks_->SplitByEnd(call, piece);
    if (ended.Size() > 1) {
      const int32_t id = call.Book().NewClass();
      for (uint32_t k = ended.begin; k < ended.end; ++k) call.Book().SetClass(blocks_->MemberAt(k), id);
    }
  }
  for (uint32_t k = piece.begin; k < piece.end; ++k) call.Files().Close(blocks_->MemberAt(k));
}

}  // namespace twinspot
