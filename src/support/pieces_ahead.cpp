#include "support/pieces_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/text_writer.h"

namespace twinspot {

namespace {

// Blocks made and not written, per thread that formats them: enough that the threads
// are never short of work while the owner goes on, few enough that memory stays small.
constexpr size_t kMostBlocksAhead = 8;
// Blocks of its own each thread formats into: a thread whose block the owner has yet to
// write formats the next in place (two apiece were no faster, and took 2 MiB more).
constexpr size_t kOwnBlocks = 1;

// Pieces are copied in whole chunks of this many bytes, the last of which may reach past
// what is copied: a name and what follows it are each a few chunks, and one call of
// memcpy apiece took most of the formatting of a million files' runs.
constexpr size_t kChunk = 16;
// The longest text between two names that is copied in chunks, from a copy of it
// with room after it.
constexpr size_t kMostChunkedBetween = 256;

size_t InChunks(size_t bytes) { return (bytes + kChunk - 1) / kChunk * kChunk; }

// Copies bytes bytes from from to to, reading and writing up to kChunk - 1 bytes more.
void CopyInChunks(char* to, const char* from, size_t bytes) {
  for (size_t k = 0; k < bytes; k += kChunk) std::memcpy(to + k, from + k, kChunk);
}

}  // namespace

char* WriteRunPieces(char* out, std::string_view between, size_t suffixSize, bool startsRun, const char* names,
                     const uint32_t* nameStart, size_t count, bool endsRun) {
  if (startsRun) {
    std::memcpy(out, between.data() + suffixSize, between.size() - suffixSize);
    out += between.size() - suffixSize;
  }
  if (count == 0) return out;
  const uint32_t base = nameStart[0], namesEnd = nameStart[count];
  // Every piece but the last is copied in chunks: what a chunk writes past a name is the
  // room of the text after it, and what it writes past that text is the room of the next
  // piece (a name and at least the suffix, which must be a chunk long), both written
  // after it. A name is read in chunks where they end within the run's names.
  const bool chunked = between.size() <= kMostChunkedBetween && suffixSize >= kChunk;
  char padded[kMostChunkedBetween + kChunk];
  if (chunked) std::memcpy(padded, between.data(), between.size());
  const size_t fast = chunked ? count - 1 : 0;
  for (size_t k = 0; k < fast; ++k) {
    const size_t length = nameStart[k + 1] - nameStart[k] - 1;
    const char* const name = names + (nameStart[k] - base);
    if (nameStart[k] + InChunks(length) <= namesEnd) CopyInChunks(out, name, length);
    else std::memcpy(out, name, length);
    out += length;
    CopyInChunks(out, padded, between.size());
    out += between.size();
  }
  for (size_t k = fast; k < count; ++k) {
    const size_t length = nameStart[k + 1] - nameStart[k] - 1;
    std::memcpy(out, names + (nameStart[k] - base), length);
    out += length;
    const size_t after = k + 1 < count || !endsRun ? between.size() : suffixSize;
    std::memcpy(out, between.data(), after);
    out += after;
  }
  return out;
}

char* WriteRunPieces(char* out, const RunAffixes& affixes, std::string& between, bool startsRun, const char* names,
                     const uint32_t* nameStart, size_t count, bool endsRun) {
  between.clear();
  affixes.AppendSuffixThenPrefix(between);
  return WriteRunPieces(out, between, affixes.SuffixSize(), startsRun, names, nameStart, count, endsRun);
}

char* TextBlock::Extend(size_t bytes) {
  if (used + bytes > size) {
    // Default-initialized: nothing is written that the copies would overwrite.
    const size_t grown = std::max({2 * size, used + bytes, kFull + 4096});
    std::unique_ptr<char[]> more(new char[grown]);
    if (used != 0) std::memcpy(more.get(), text.get(), used);
    text = std::move(more);
    size = grown;
  }
  char* const at = text.get() + used;
  used += bytes;
  return at;
}

PiecesAhead::PiecesAhead(TextWriter& out, TextWriter* report, WorkerPool& pool, Hook hook)
    : out_(out),
      report_(report),
      pool_(pool),
      hook_(std::move(hook)),
      active_(!out.IsTerminal() && pool.Threads() != 0),
      tryFormat_([this] { return TryFormat(); }),
      wakeWaiters_([this] {
        { MutexLock lock(mutex_); }
        formatted_.NotifyAll();
      }),
      source_(tryFormat_, wakeWaiters_) {
  if (!active_) return;
  // One block being built, and those made ahead of it.
  const size_t slots = std::min<size_t>(pool.Threads(), kMostBlocksAhead) + 1;
  for (size_t k = 0; k < slots; ++k) slots_.push_back(std::make_unique<Slot>());
  for (size_t k = 0; k < kOwnBlocks * pool.Threads(); ++k) ownBlocks_.push_back(std::make_unique<OwnBlock>());
  mostBytesMade_ = (slots - 1) * TextBlock::kFull;
  // What out holds goes on in the first block, where it would have gone on.
  Building().Swap(out.block_);
  out.ahead_ = this;
  if (report_) report_->writtenFirst_ = &out;
  pool_.Offer(source_, false);
}

PiecesAhead::~PiecesAhead() {
  if (!active_) return;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  pool_.Withdraw(source_);
  if (report_) report_->writtenFirst_ = nullptr;
  out_.ahead_ = nullptr;
  // The block being built goes back to out, formatted, to go on where it would have.
  Slot& building = *slots_[made_ % slots_.size()];
  Format(building, made_);
  out_.block_.Swap(building.block);
}

void PiecesAhead::WriteMade() {
  if (!active_) return;
  // The block being built is formatted here, once, so that nothing is left that reads
  // what the runs were copied from.
  Format(*slots_[made_ % slots_.size()], made_);
  out_.WriteAhead(true);
}

void PiecesAhead::AddRun(const RunAffixes& affixes, const char* names, const uint32_t* nameStart, size_t count,
                         bool startsRun, bool endsRun, size_t bytes) {
  Slot& slot = *slots_[made_ % slots_.size()];
  // Where memory runs out, no run is left without its room, nor room without its run:
  // the block holds what the writer alone would have held.
  if (slot.runs.size() == slot.runs.capacity()) slot.runs.reserve(std::max<size_t>(16, 2 * slot.runs.size()));
  const size_t at = slot.block.used;
  slot.block.Extend(bytes);
  slot.runs.push_back(Run{at, bytes, affixes, names, nameStart, count, startsRun, endsRun});
}

void PiecesAhead::AddRows(uint32_t first, uint32_t end, uint64_t context, size_t bytes) {
  Slot& slot = *slots_[made_ % slots_.size()];
  if (slot.rows.size() == slot.rows.capacity()) slot.rows.reserve(std::max<size_t>(16, 2 * slot.rows.size()));
  const size_t at = slot.block.used;
  slot.block.Extend(bytes);
  slot.rows.push_back(Rows{at, bytes, first, end, context});
}

void PiecesAhead::Make() {
  if (Building().used == 0) return;
  bytesMade_ += Building().used;
  bool wake = false;
  Slot& slot = *slots_[made_ % slots_.size()];
  // A block of statements alone (the lines of pairs) has nothing to format: it is
  // formatted as it is made, and the threads pass over it.
  const bool formatted = slot.runs.empty() && slot.rows.empty();
  {
    MutexLock lock(mutex_);
    slot.state = formatted ? State::kFormatted : State::kMade;
    if (formatted && claimed_ == made_) ++claimed_;
    madeForThreads_ = ++made_;
    // A thread formatting takes the next block once it is done: another is woken only
    // where more blocks wait than threads format (waking one costs this thread the
    // system's time, as much as a quarter of its writing on a million files).
    wake = !formatted && madeForThreads_ - claimed_ > formatting_;
  }
  // The threads that spin look at it at once, also where none is woken.
  if (wake) pool_.Wake(1);
  else if (!formatted) pool_.Nudge();
}

PiecesAhead::OwnBlock* PiecesAhead::FreeOwnBlock() {
  const unsigned thread = pool_.ThisThread();
  if (thread == WorkerPool::kNotOne) return nullptr;
  for (size_t k = thread * kOwnBlocks; k < (thread + 1) * kOwnBlocks; ++k) {
    // Acquired: the owner's write of it is over before it is formatted again.
    if (!ownBlocks_[k]->held.load(std::memory_order_acquire)) return ownBlocks_[k].get();
  }
  return nullptr;
}

bool PiecesAhead::TryFormat() {
  Slot* slot = nullptr;
  size_t block = 0;
  {
    MutexLock lock(mutex_);
    do {
      if (stopping_ || claimed_ == madeForThreads_) return false;
      block = claimed_++;
      slot = slots_[block % slots_.size()].get();
    } while (slot->state == State::kFormatted);  // made with nothing to format
    ++formatting_;
    slot->state = State::kFormatting;
  }
  // A thread whose own block the owner has yet to write formats in place: one that left
  // the block to the others might leave it to threads asleep, that nobody wakes (a
  // thread formatting takes the next block itself, so none is woken for it).
  OwnBlock* const own = FreeOwnBlock();
  if (own != nullptr) own->held.store(true, std::memory_order_relaxed);
  Format(*slot, block, own != nullptr ? &own->block : nullptr);
  {
    MutexLock lock(mutex_);
    slot->formattedInto = own;
    slot->state = State::kFormatted;
    --formatting_;
  }
  formatted_.NotifyAll();
  return true;
}

TextBlock* PiecesAhead::Oldest(bool wait) {
  if (written_ == made_) return nullptr;
  Slot& slot = *slots_[written_ % slots_.size()];
  MutexLock lock(mutex_);
  if (wait && claimed_ == written_) {
    // No thread has begun it: this one formats it rather than wait.
    ++claimed_;
    slot.state = State::kFormatting;
    lock.Unlock();
    Format(slot, written_);
    lock.Lock();
    slot.state = State::kFormatted;
  }
  while (slot.state != State::kFormatted) {
    if (!wait) return nullptr;
    formatted_.Wait(mutex_);
  }
  return slot.formattedInto ? &slot.formattedInto->block : &slot.block;
}

void PiecesAhead::Written() {
  Slot& slot = *slots_[written_ % slots_.size()];
  bytesMade_ -= slot.block.used;
  // Room grown for a long name goes: the next block formatted there needs a block's room.
  if (slot.block.size > 2 * TextBlock::kFull) slot.block = TextBlock();
  slot.block.used = 0;
  if (OwnBlock* const own = std::exchange(slot.formattedInto, nullptr)) {
    if (own->block.size > 2 * TextBlock::kFull) own->block = TextBlock();
    own->held.store(false, std::memory_order_release);
  }
  slot.runs.clear();
  slot.rows.clear();
  ++written_;
}

void PiecesAhead::Format(Slot& slot, size_t block, TextBlock* into) {
  if (slot.runs.empty() && slot.rows.empty()) return;
  if (hook_) hook_(block, false);
  const char* const statements = slot.block.text.get();
  char* text = slot.block.text.get();
  if (into != nullptr) {
    into->used = 0;
    text = into->Extend(slot.block.used);
  }
  // The runs and the rows in their order in the block, and the statements around them
  // where they are formatted elsewhere.
  size_t copied = 0;
  auto copyStatementsUpTo = [&](size_t at) {
    if (into != nullptr) std::memcpy(text + copied, statements + copied, at - copied);
  };
  size_t nextRows = 0;
  auto formatRowsUpTo = [&](size_t at) {
    for (; nextRows < slot.rows.size() && slot.rows[nextRows].at < at; ++nextRows) {
      const Rows& rows = slot.rows[nextRows];
      copyStatementsUpTo(rows.at);
      rows_(rows.first, rows.end, rows.context, text + rows.at, slot.between);
      copied = rows.at + rows.bytes;
    }
  };
  for (const Run& run : slot.runs) {
    formatRowsUpTo(run.at);
    copyStatementsUpTo(run.at);
    WriteRunPieces(text + run.at, run.affixes, slot.between, run.startsRun, run.names, run.nameStart, run.count,
                   run.endsRun);
    copied = run.at + run.bytes;
  }
  formatRowsUpTo(slot.block.used);
  copyStatementsUpTo(slot.block.used);
  slot.runs.clear();
  slot.rows.clear();
  if (hook_) hook_(block, true);
}

}  // namespace twinspot
