// Runs of pieces written to a file, formatted on the pool's threads while the writer's
// owner goes on: a run's room is made in the block at once and its bytes are copied in
// later, off the owner's thread; the blocks go out in the order they were made, the
// same bytes as the writer would have written itself (the blocks formatted by then in
// one write).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/mutex.h"
#include "support/run_affixes.h"
#include "support/spin_wait.h"
#include "support/thread_annotations.h"
#include "support/worker_pool.h"

namespace twinspot {

class TextWriter;

// Text on its way to a file, in room that is not cleared first (a string's resize fills
// with zeros what the copies then overwrite).
struct TextBlock {
  // A block this full goes out.
  static constexpr size_t kFull = 256 * 1024;

  std::unique_ptr<char[]> text;
  size_t used = 0, size = 0;
  // bytes more of room at the end, uncleared.
  char* Extend(size_t bytes);
  void Swap(TextBlock& other) {
    text.swap(other.text);
    std::swap(used, other.used);
    std::swap(size, other.size);
  }
};

// Writes pieces [0, count) of a run at out and returns their end: the prefix first where
// the run starts with them, then each name (from names, which holds them one after
// another from nameStart[0], each with a NUL) followed by between, the suffix of its
// piece and the prefix of the next, of which the last piece keeps only the suffix
// (suffixSize bytes) where the run ends with it.
char* WriteRunPieces(char* out, std::string_view between, size_t suffixSize, bool startsRun, const char* names,
                     const uint32_t* nameStart, size_t count, bool endsRun);
// The same, with the text between names made from affixes into between (room reused).
char* WriteRunPieces(char* out, const RunAffixes& affixes, std::string& between, bool startsRun, const char* names,
                     const uint32_t* nameStart, size_t count, bool endsRun);

class PiecesAhead {
 public:
  // Called on the thread that formats block number block (counted from 0), before
  // (formatted false) and after (true): a test holds one back there.
  using Hook = std::function<void(size_t block, bool formatted)>;

  // Blocks made before a thread formats into a second block of its own (1 GiB printed).
  static constexpr size_t kBlocksBeforeTheSecondOwn = 4096;

  // While it lives, out's runs of pieces are formatted on pool's threads, and report
  // writes its blocks only after out has written those it would have written by then.
  // Nothing changes where out is a terminal or the pool has no threads.
  PiecesAhead(TextWriter& out, TextWriter* report, WorkerPool& pool, Hook hook = {},
              size_t blocksBeforeTheSecondOwn = kBlocksBeforeTheSecondOwn);
  // Returns once no thread formats any more; what out still holds stays with it, to be
  // written as it would have been. Blocks made and not written (the run failed) are
  // dropped.
  ~PiecesAhead();
  PiecesAhead(const PiecesAhead&) = delete;
  PiecesAhead& operator=(const PiecesAhead&) = delete;

  // Writes the blocks made so far (none once the writers have stopped): where the pass
  // ends, also when it fails, so that what it wrote before the failure is what it always
  // wrote. After it, no run refers to the names it was given any more.
  void WriteMade();

  // Writes rows [first, end) of the owner's, whose bytes it was told, from out on (between:
  // room for the text between two pieces; context: what the owner handed over with them);
  // called on any thread, once the owner has handed them over with TextWriter::PrintRows.
  using RowsFormatter =
      std::function<void(uint32_t first, uint32_t end, uint64_t context, char* out, std::string& between)>;
  // Before the first rows are handed over.
  void FormatRowsWith(RowsFormatter rows) { rows_ = std::move(rows); }
  // Whether runs and rows are formatted on the threads.
  bool Active() const { return active_; }

 private:
  friend class TextWriter;

  // Pieces [0, count) of a run, at offset at of their block: the prefix where the run
  // starts with them, then each name followed by the suffix of its piece and the prefix
  // of the next, the last one's suffix only where the run ends with it.
  struct Run {
    size_t at, bytes;
    RunAffixes affixes;
    const char* names;  // at the first name
    const uint32_t* nameStart;
    size_t count;
    bool startsRun, endsRun;
  };
  // Rows [first, end) of the owner's, bytes bytes at offset at of their block.
  struct Rows {
    size_t at, bytes;
    uint32_t first, end;
    uint64_t context;
  };
  // A slot's state, with the number of the block it holds: a thread that took a block's
  // number late finds the slot holding a later one, and leaves it.
  enum State : uint64_t { kMade, kFormatting, kFormatted };
  static uint64_t Tag(size_t block, State state) { return uint64_t(block) << 2 | state; }
  // A block a thread formats into, its own: its lines stay in that processor's cache.
  // Blocks that the threads took in turn came each time from another's: eight threads
  // formatted runs into them at 8 GB/s each, into blocks of their own at 16-20.
  struct OwnBlock {
    TextBlock block;
    // From the thread's claim until the owner has written it.
    std::atomic<bool> held{false};
  };
  struct Slot {
    // The statements the owner wrote, and room for the runs: formatted in place, or into
    // a thread's own block, which then gives it back to the spare room.
    TextBlock block;
    bool hasRoom = false;  // block is a room of the rooms made (empty until text needs it)
    size_t bytes = 0;  // of the block, as it was made
    std::vector<Run> runs;
    std::vector<Rows> rows;
    std::string between;  // of the run or row being formatted
    // Set by the owner as the block is made, and taken from kMade by whoever formats it.
    std::atomic<uint64_t> tag{0};
    // Where it was formatted into, if not in place: set before its state is kFormatted,
    // and read by the owner after.
    OwnBlock* formattedInto = nullptr;
  };

  // For out.
  TextBlock& Building() { return slots_[made_ % slots_.size()]->block; }
  // Adds a run of bytes bytes, whose room is made at its end, to the block being built.
  void AddRun(const RunAffixes& affixes, const char* names, const uint32_t* nameStart, size_t count, bool startsRun,
              bool endsRun, size_t bytes);
  // Adds rows [first, end), bytes bytes in all, whose room is made at its end, to the
  // block being built.
  void AddRows(uint32_t first, uint32_t end, uint64_t context, size_t bytes);
  // The block being built is made, to be formatted by whoever comes first.
  void Make();
  // No slot left, no room to build the next block in, or the blocks made take the room of
  // all the slots' full blocks: a name longer than a block grows the block that holds it,
  // and every slot's would otherwise hold as much. Takes the room for the block being
  // built, where one is there: the owner asks after each block it makes, until it is not
  // full or nothing is made and not written.
  bool Full() { return made_ - written_ + 1 == slots_.size() || bytesMade_ >= mostBytesMade_ || !RoomToBuild(); }
  // Whether the block being built has its room, taken from the spare room where it has
  // none, or made while fewer than mostRooms_ are.
  bool RoomToBuild() EXCLUDES(spareMutex_);
  // The room of a slot's block, once what it held is written or copied: to the spare
  // room, or gone where it grew for a long name (the next block built there needs a
  // block's room).
  void GiveBack(Slot& slot) EXCLUDES(spareMutex_);
  // The oldest block made and not written, formatted (with wait, here when no thread
  // has begun it); null when there is none, or when it is not formatted and wait is
  // false.
  const TextBlock* Oldest(bool wait);
  // Where the slot's formatted block is: in a thread's own block, or in place.
  static const TextBlock& FormattedText(const Slot& slot) {
    return slot.formattedInto ? slot.formattedInto->block : slot.block;
  }
  // The block later than the oldest by later, where it is made and formatted; else null.
  const TextBlock* FormattedAfterOldest(size_t later) const;
  // Until the thread formatting the slot's block is done with it: it is formatted, or
  // given back where that thread ran out of memory. The owner spins a moment first.
  void WaitWhileFormatting(const Slot& slot, size_t block) EXCLUDES(mutex_);
  // The oldest block has been written: its room serves again.
  void Written();

  bool TryFormat();
  // The slot's block, whose tag was taken from kMade, formatted by a thread of the pool's.
  void FormatOnThread(Slot& slot, size_t block) EXCLUDES(mutex_);
  // The tag of the slot's block, stored with the owner told where it waits for it.
  void Settle(Slot& slot, uint64_t tag) EXCLUDES(mutex_);
  // Where the owner sleeps in WaitWhileFormatting.
  void WakeOwner() EXCLUDES(mutex_);
  // The calling thread's own block that is not held, or null.
  OwnBlock* FreeOwnBlock();
  // Into into, or in place where into is null.
  void Format(Slot& slot, size_t block, TextBlock* into = nullptr);

  TextWriter& out_;
  TextWriter* const report_;
  WorkerPool& pool_;
  const Hook hook_;
  const size_t blocksBeforeTheSecondOwn_;
  RowsFormatter rows_;
  const bool active_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<OwnBlock>> ownBlocks_;  // kOwnBlocks of each thread of the pool's, by its number
  // Blocks are numbered as they are made; [written_, made_) are made and not written,
  // made_ is being built. Only the owner's thread moves them.
  size_t written_ = 0;
  size_t made_ = 0;
  size_t bytesMade_ = 0;  // of the blocks made and not written
  size_t mostBytesMade_ = 0;
  // The hand-over takes no lock: a block went to the threads and back at some 4 us
  // apiece, half of it the lock's wakes and waits, and the owner's thread, handing over
  // a million files' 100,000 blocks, set the pace of their printing.
  std::atomic<size_t> claimed_{0};  // block numbers the threads have taken
  std::atomic<size_t> madeForThreads_{0};  // made_, as the threads see it
  std::atomic<size_t> formatting_{0};  // threads formatting a block now
  std::atomic<bool> stopping_{false};
  // The rooms that no slot holds. A block formatted into a thread's own gives its room
  // back, so that more blocks are made ahead than rooms are made for them: with eight
  // blocks ahead, eight threads were at work half the time (a block is formatted in some
  // 20 us, and waits to be written); sixteen, each holding its room, took 2 MiB more, and
  // as fast took a room a thread and a quarter.
  Mutex spareMutex_;
  std::vector<TextBlock> spare_ GUARDED_BY(spareMutex_);
  size_t rooms_ GUARDED_BY(spareMutex_) = 0;  // made, and not gone
  size_t mostRooms_ = 0;
  // Where the owner sleeps until the oldest block is formatted.
  Mutex mutex_;
  CondVar formatted_;
  std::atomic<bool> ownerWaits_{false};
  const Spinner spinner_;
  std::function<bool()> tryFormat_;
  std::function<void()> wakeWaiters_;
  WorkerPool::Source source_;
};

}  // namespace twinspot
