#include "support/pieces_ahead.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "support/text_writer.h"

namespace twinspot {

namespace {

// The threads counted for the blocks made and not written (twice as many slots, and a
// room and a quarter apiece): enough that the threads are never short of work while the
// owner goes on, few enough that memory stays small.
constexpr size_t kMostBlocksAhead = 8;
// Blocks of its own each thread formats into: a thread whose blocks the owner has yet to
// write formats the next in place, into shared room, in some 24 us against 14, while the
// owner waits for it. With two apiece a million files printed after their large groups
// in 370 ms, not 415; but 100,000 files peaked 2 MiB higher, in their printing, where a
// million peak before it, while their groups are compared: so the second is taken only
// once the printing has run long (PiecesAhead::kBlocksBeforeTheSecondOwn).
constexpr size_t kOwnBlocks = 2;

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

// Pieces [0, count) of a run's names from out on, each name in chunks (where they end
// within namesEnd) followed by the text between names, betweenSize bytes from padded in
// kChunks chunks: that text is read once and held in registers, where a copy of it for
// each piece read it again (one count of chunks a function: the copies are all there is
// to formatting a large tree's pieces).
template <size_t kChunks>
char* WriteChunkedPieces(char* out, const char* padded, size_t betweenSize, const char* names,
                         const uint32_t* nameStart, size_t count, uint32_t namesEnd) {
  struct Chunk {
    char bytes[kChunk];
  };
  Chunk held[kChunks];
  std::memcpy(held, padded, sizeof held);
  const uint32_t base = nameStart[0];
  auto writeBetween = [&] {
    for (size_t c = 0; c < kChunks; ++c) std::memcpy(out + c * kChunk, held[c].bytes, kChunk);
    out += betweenSize;
  };
  size_t k = 0;
  // A chunk past a name that ends a chunk before namesEnd or earlier stays within them;
  // and with no call in the loop, nothing pushes the held text out of its registers.
  for (; k < count && nameStart[k + 1] + kChunk <= namesEnd; ++k) {
    const size_t length = nameStart[k + 1] - nameStart[k] - 1;
    CopyInChunks(out, names + (nameStart[k] - base), length);
    out += length;
    writeBetween();
  }
  for (; k < count; ++k) {
    const size_t length = nameStart[k + 1] - nameStart[k] - 1;
    const char* const name = names + (nameStart[k] - base);
    if (nameStart[k] + InChunks(length) <= namesEnd) CopyInChunks(out, name, length);
    else std::memcpy(out, name, length);
    out += length;
    writeBetween();
  }
  return out;
}

using ChunkedPiecesWriter = char* (*)(char*, const char*, size_t, const char*, const uint32_t*, size_t, uint32_t);
template <size_t... k>
constexpr std::array<ChunkedPiecesWriter, sizeof...(k)> ChunkedPiecesWriters(std::index_sequence<k...>) {
  return {&WriteChunkedPieces<k + 1>...};
}
// By the number of chunks less one.
constexpr auto kChunkedPiecesWriters = ChunkedPiecesWriters(std::make_index_sequence<kMostChunkedBetween / kChunk>());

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
  if (fast != 0)
    out = kChunkedPiecesWriters[InChunks(between.size()) / kChunk - 1](out, padded, between.size(), names, nameStart,
                                                                       fast, namesEnd);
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

PiecesAhead::PiecesAhead(TextWriter& out, TextWriter* report, WorkerPool& pool, Hook hook,
                         size_t blocksBeforeTheSecondOwn)
    : out_(out),
      report_(report),
      pool_(pool),
      hook_(std::move(hook)),
      blocksBeforeTheSecondOwn_(blocksBeforeTheSecondOwn),
      active_(!out.IsTerminal() && pool.Threads() != 0),
      spinner_(pool.Machine(), pool.Threads() + 1),
      tryFormat_([this] { return TryFormat(); }),
      wakeWaiters_([this] { WakeOwner(); }),
      source_(tryFormat_, wakeWaiters_) {
  if (!active_) return;
  // The rooms of the block being built and of those made ahead of it, twice as many slots
  // (see spare_).
  mostRooms_ = std::min<size_t>(pool.Threads(), kMostBlocksAhead) * 5 / 4 + 1;
  const size_t slots = 2 * std::min<size_t>(pool.Threads(), kMostBlocksAhead) + 1;
  for (size_t k = 0; k < slots; ++k) slots_.push_back(std::make_unique<Slot>());
  for (size_t k = 0; k < kOwnBlocks * pool.Threads(); ++k) ownBlocks_.push_back(std::make_unique<OwnBlock>());
  mostBytesMade_ = (slots - 1) * TextBlock::kFull;
  // What out holds goes on in the first block, where it would have gone on.
  Building().Swap(out.block_);
  slots_[0]->hasRoom = true;
  {
    MutexLock lock(spareMutex_);
    rooms_ = 1;
    // Each room is in a slot or here: none is ever added beyond the room made for them.
    spare_.reserve(mostRooms_);
  }
  out.ahead_ = this;
  if (report_) report_->writtenFirst_ = &out;
  pool_.Offer(source_, false);
}

PiecesAhead::~PiecesAhead() {
  if (!active_) return;
  stopping_.store(true, std::memory_order_relaxed);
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
  Slot& slot = *slots_[made_ % slots_.size()];
  if (slot.block.used == 0) return;
  slot.bytes = slot.block.used;
  bytesMade_ += slot.bytes;
  // A block of statements alone (the lines of pairs) has nothing to format: it is
  // formatted as it is made, and the threads pass over it.
  const bool formatted = slot.runs.empty() && slot.rows.empty();
  // Released: a thread that takes the block sees all it holds.
  slot.tag.store(Tag(made_, formatted ? kFormatted : kMade), std::memory_order_release);
  madeForThreads_.store(++made_, std::memory_order_release);
  if (formatted) return;
  // A thread formatting takes the next block once it is done: another is woken only
  // where more blocks wait than threads format (waking one costs this thread the
  // system's time, as much as a quarter of its writing on a million files). The threads
  // that spin look at it at once, also where none is woken.
  if (made_ - claimed_.load(std::memory_order_relaxed) > formatting_.load(std::memory_order_relaxed)) pool_.Wake(1);
  else pool_.Nudge();
}

PiecesAhead::OwnBlock* PiecesAhead::FreeOwnBlock() {
  const unsigned thread = pool_.ThisThread();
  if (thread == WorkerPool::kNotOne) return nullptr;
  const size_t own = madeForThreads_.load(std::memory_order_relaxed) >= blocksBeforeTheSecondOwn_ ? kOwnBlocks : 1;
  for (size_t k = thread * kOwnBlocks; k < thread * kOwnBlocks + own; ++k) {
    // Acquired: the owner's write of it is over before it is formatted again.
    if (!ownBlocks_[k]->held.load(std::memory_order_acquire)) return ownBlocks_[k].get();
  }
  return nullptr;
}

bool PiecesAhead::TryFormat() {
  for (;;) {
    size_t block = claimed_.load(std::memory_order_relaxed);
    if (stopping_.load(std::memory_order_relaxed) || block == madeForThreads_.load(std::memory_order_acquire))
      return false;
    if (!claimed_.compare_exchange_weak(block, block + 1, std::memory_order_relaxed)) continue;
    Slot& slot = *slots_[block % slots_.size()];
    uint64_t made = Tag(block, kMade);
    // Made with nothing to format, or taken by the owner meanwhile: the next one.
    if (slot.tag.compare_exchange_strong(made, Tag(block, kFormatting), std::memory_order_acquire)) {
      FormatOnThread(slot, block);
      return true;
    }
  }
}

void PiecesAhead::FormatOnThread(Slot& slot, size_t block) {
  formatting_.fetch_add(1, std::memory_order_relaxed);
  // A thread whose own block the owner has yet to write formats in place: one that left
  // the block to the others might leave it to threads asleep, that nobody wakes (a
  // thread formatting takes the next block itself, so none is woken for it).
  OwnBlock* const own = FreeOwnBlock();
  if (own != nullptr) own->held.store(true, std::memory_order_relaxed);
  try {
    Format(slot, block, own != nullptr ? &own->block : nullptr);
  } catch (...) {
    // Memory ran out: the block goes back whole, for the owner to format (in place, its
    // runs are written again from their start), and no thread takes another.
    if (own != nullptr) own->held.store(false, std::memory_order_relaxed);
    formatting_.fetch_sub(1, std::memory_order_relaxed);
    Settle(slot, Tag(block, kMade));
    throw;
  }
  slot.formattedInto = own;
  if (own != nullptr) GiveBack(slot);
  formatting_.fetch_sub(1, std::memory_order_relaxed);
  Settle(slot, Tag(block, kFormatted));
}

void PiecesAhead::Settle(Slot& slot, uint64_t tag) {
  // Both sequentially consistent, as the owner's flag and its look at the tag: either it
  // sees the tag, or this thread sees it waits.
  slot.tag.store(tag);
  if (ownerWaits_.load()) WakeOwner();
}

void PiecesAhead::WakeOwner() {
  // Taken and left: the owner either has not yet looked at the tag or waits already.
  { MutexLock lock(mutex_); }
  formatted_.NotifyAll();
}

const TextBlock* PiecesAhead::Oldest(bool wait) {
  if (written_ == made_) return nullptr;
  Slot& slot = *slots_[written_ % slots_.size()];
  for (;;) {
    uint64_t tag = slot.tag.load(std::memory_order_acquire);
    if (tag == Tag(written_, kFormatted)) break;
    if (!wait) return nullptr;
    if (tag != Tag(written_, kMade)) {
      WaitWhileFormatting(slot, written_);
      continue;
    }
    // No thread has begun it, or one gave it back: this one formats it rather than wait.
    if (!slot.tag.compare_exchange_strong(tag, Tag(written_, kFormatting), std::memory_order_acquire)) continue;
    try {
      Format(slot, written_);
    } catch (...) {
      slot.tag.store(Tag(written_, kMade), std::memory_order_relaxed);
      throw;
    }
    slot.tag.store(Tag(written_, kFormatted), std::memory_order_relaxed);
    break;
  }
  return &FormattedText(slot);
}

const TextBlock* PiecesAhead::FormattedAfterOldest(size_t later) const {
  const size_t block = written_ + later;
  if (block >= made_) return nullptr;
  const Slot& slot = *slots_[block % slots_.size()];
  if (slot.tag.load(std::memory_order_acquire) != Tag(block, kFormatted)) return nullptr;
  return &FormattedText(slot);
}

void PiecesAhead::WaitWhileFormatting(const Slot& slot, size_t block) {
  const uint64_t formatting = Tag(block, kFormatting);
  if (spinner_.Until([&] { return slot.tag.load(std::memory_order_acquire) != formatting; })) return;
  MutexLock lock(mutex_);
  ownerWaits_.store(true);
  while (slot.tag.load() == formatting) formatted_.Wait(mutex_);
  ownerWaits_.store(false, std::memory_order_relaxed);
}

void PiecesAhead::Written() {
  Slot& slot = *slots_[written_ % slots_.size()];
  bytesMade_ -= slot.bytes;
  if (OwnBlock* const own = std::exchange(slot.formattedInto, nullptr)) {
    if (own->block.size > 2 * TextBlock::kFull) own->block = TextBlock();
    own->held.store(false, std::memory_order_release);
  } else {
    GiveBack(slot);
  }
  slot.runs.clear();
  slot.rows.clear();
  ++written_;
}

bool PiecesAhead::RoomToBuild() {
  Slot& building = *slots_[made_ % slots_.size()];
  if (building.hasRoom) return true;
  MutexLock lock(spareMutex_);
  if (!spare_.empty()) {
    building.block.Swap(spare_.back());
    spare_.pop_back();
  } else if (rooms_ < mostRooms_) {
    ++rooms_;
  } else {
    return false;
  }
  building.hasRoom = true;
  return true;
}

void PiecesAhead::GiveBack(Slot& slot) {
  slot.hasRoom = false;
  MutexLock lock(spareMutex_);
  if (slot.block.size > 2 * TextBlock::kFull) {
    slot.block = TextBlock();
    --rooms_;
    return;
  }
  slot.block.used = 0;
  spare_.emplace_back();
  spare_.back().Swap(slot.block);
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
