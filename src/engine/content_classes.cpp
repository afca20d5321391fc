#include "engine/content_classes.h"

#include <algorithm>
#include <numeric>

namespace twinspot {

namespace {

// A few files are compared by the pool's threads too in stretches of at least this many
// bytes each: reading a file from the page cache is bound by one core's copying (two
// 64 MiB pairs: 42 ms on one thread).
constexpr uint64_t kLeastStretch = 4u << 20;

}  // namespace

ContentClassifier::ContentClassifier(size_t openFiles, size_t blocksHeld, WorkerPool* pool, DiskTurns* turns)
    : openFiles_(std::max<size_t>(openFiles, 2)),
      pool_(pool),
      turns_(turns),
      blocks_(std::clamp<size_t>(blocksHeld, 2, openFiles_)),
      prefixSplit_(openFiles_, pool) {}

void ContentClassifier::Classify(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files,
                                 uint64_t size, GroupOutcome& outcome) {
  shared_.Find(folders.List(), files);
  GroupCall call(folders, files, size, outcome, nextClass_, files_, betweenBlocks_, turns_, &shared_);
  const uint32_t members = call.Count();
  if (Large(members, size)) {
    stretches_.Classify(call, pool_, Stretches(size), openFiles_);
  } else if (members <= openFiles_) {
    everyMember_.resize(members);
    std::iota(everyMember_.begin(), everyMember_.end(), 0u);
    Decide(call, everyMember_, Range{0, members});
  } else {
    prefixSplit_.Classify(
        call, [&](const std::vector<uint32_t>& bucket, Range run) { Decide(call, bucket, run); },
        [&](std::vector<uint32_t>& alike, Range run) { confirmer_.Confirm(call, alike, run, blocks_); });
  }
  blocks_.ReleaseLargeBlocks();
}

// Whatever the threads, the disk and the budget: which failed reads count is decided by
// the kind of group (see the header).
bool ContentClassifier::Large(size_t members, uint64_t size) const {
  return members >= 2 && members <= kMostStretchedMembers && size >= 2 * kLeastStretch;
}

unsigned ContentClassifier::Stretches(uint64_t size) const {
  if (pool_ == nullptr) return 1;
  if (turns_ != nullptr && turns_->Limited()) return 1;  // stretches of one file would seek
  return unsigned(std::clamp<uint64_t>(size / kLeastStretch, 1, pool_->Concurrency()));
}

void ContentClassifier::Decide(GroupCall& call, const std::vector<uint32_t>& members, Range run) {
  if (run.Size() <= blocks_.BlocksHeld()) {
    splitter_.Classify(call, members, run, blocks_);
    return;
  }
  stepHashing_.Classify(call, members, run, [&](std::vector<uint32_t>& alike, Range part) {
    confirmer_.Confirm(call, alike, part, blocks_);
  });
}

}  // namespace twinspot
