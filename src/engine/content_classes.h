// Sorts a group of same-size files into classes of identical contents, by the strategy
// that fits the group: a few large files compared over stretches of bytes on several
// threads; members that can all be held open read in step (or, when too many to keep a
// block of each, hashed in step); a group larger than the open-file budget first split
// by hashes of each file's leading bytes. Files are identical only when every byte is
// equal and they end together: no hash ever decides that alone.
//
// Which failed reads count is the same whatever the strategy, the threads, the disk and
// the budget: those the reading plan meets. A few large files (see Large) are compared
// in any order, and a member's failed read counts when the member is alike with another
// in every block both could read, and they end together: only the unread block leaves
// open whether they are twins (of its failures, the first in the order first block, last
// block, the blocks between, is kept). Every other group is read from its first block to
// its last, and a member's failed read of a block counts only while another member, read
// whole without a failure, is alike with it in every block before. A failure to open
// always counts. A member whose failed read does not count is nobody's twin, with no
// failure. Strategies that read in another order (prefix hashes) decide afterwards which
// of their failures the plan would have met.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/group_call.h"
#include "engine/in_step_reading.h"
#include "engine/in_step_splitter.h"
#include "engine/leader_confirmer.h"
#include "engine/prefix_split.h"
#include "engine/step_hashing.h"
#include "engine/stretch_comparison.h"
#include "platform/platform.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "support/worker_pool.h"

namespace twinspot {

class ContentClassifier {
 public:
  static constexpr int32_t kUnique = kNoClass;
  static constexpr size_t kBlockSize = twinspot::kBlockSize;

  // Reading in step keeps a block of every member; beyond a few hundred members those
  // blocks no longer stay in the processor's cache and every byte read travels through
  // memory twice (256 blocks are 4 MiB). Larger groups are hashed in step instead.
  static constexpr size_t kMostBlocksHeld = 256;

  // Holds at most openFiles files open at once and a block of at most blocksHeld of them
  // (never fewer than two of either). pool's threads share the work of a few large files
  // and of groups larger than the open-file budget (these only where the folders are held
  // whole); the files they read count in openFiles. turns: where reads that wait for the
  // disk take their turn (a disk that rotates: one at a time, and no large file read in
  // stretches at once); null where they need none.
  explicit ContentClassifier(size_t openFiles, size_t blocksHeld = kMostBlocksHeld, WorkerPool* pool = nullptr,
                             DiskTurns* turns = nullptr);

  // For files that all had size bytes when listed, by file (ids are new for every call
  // and never reused; kUnique is kNoClass). A file that has grown since the listing is no
  // partner of one that has not, and one that is not the file listed (another under its
  // name) is nobody's, without an error. The files are reached through folders.
  void Classify(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files, uint64_t size,
                GroupOutcome& outcome);
  // Runs between any two blocks read on the calling thread, so that the console can show
  // what it holds while a long comparison goes on.
  void SetBetweenBlocks(std::function<void()> call) { betweenBlocks_ = std::move(call); }

 private:
  // Members that can all be held open.
  void Decide(GroupCall& call, const std::vector<uint32_t>& members, Range run);
  // A few large files, compared in stretches: their ends first, then the bytes between.
  bool Large(size_t members, uint64_t size) const;
  unsigned Stretches(uint64_t size) const;

  const size_t openFiles_;
  WorkerPool* const pool_;
  DiskTurns* const turns_;
  std::function<void()> betweenBlocks_;
  int32_t nextClass_ = 0;
  std::vector<platform::FileHandle> files_;  // by member, for the call in progress
  SharedListings shared_;                      // of the call in progress
  std::vector<uint32_t> everyMember_;

  InStepBlocks blocks_;  // shared by the splitter and the confirmer, one at a time
  InStepSplitter splitter_;
  LeaderConfirmer confirmer_;
  StepHashing stepHashing_;
  PrefixSplit prefixSplit_;
  StretchComparison stretches_;
};

}  // namespace twinspot
