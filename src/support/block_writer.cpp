/*
 * Passes one block at a time from its owner to whichever thread claims it first. Send settles the
 * previous block, then publishes the next and wakes the pool. Finish claims an untaken block
 * itself, otherwise waits for its writer, and returns the state to idle.
 */
#include "support/block_writer.h"

namespace twinspot {

BlockWriter::BlockWriter(platform::FileHandle& file, WorkerPool& pool) : file_(file), pool_(pool) {
  // Urgent: the owner formats on the run's critical path and soon waits for the block.
  pool_.Offer(source_, true);
}

BlockWriter::~BlockWriter() {
  static_cast<void>(Finish());
  pool_.Withdraw(source_);
}

ErrorCode BlockWriter::Send(std::string& block) {
  if (const ErrorCode error = Finish(); error != 0) return error;
  inFlight_.swap(block);
  block.clear();
  block.reserve(inFlight_.capacity());  // once: from then on the two blocks take turns
  state_.store(kHanded, std::memory_order_release);
  pool_.Wake(1);
  return 0;
}

ErrorCode BlockWriter::Finish() {
  if (Take()) {
    Write();
  } else if (state_.load(std::memory_order_acquire) == kWriting) {
    MutexLock lock(mutex_);
    while (state_.load(std::memory_order_acquire) != kWritten) written_.Wait(mutex_);
  }
  if (state_.load(std::memory_order_acquire) == kIdle) return 0;
  // The error is cleared along with the state, so one failure is told once and the next block
  // starts clean.
  state_.store(kIdle, std::memory_order_relaxed);
  const ErrorCode error = error_;
  error_ = 0;
  return error;
}

bool BlockWriter::TryWrite() {
  if (!Take()) return false;
  Write();
  return true;
}

bool BlockWriter::Take() {
  int handed = kHanded;
  return state_.compare_exchange_strong(handed, kWriting, std::memory_order_acq_rel);
}

void BlockWriter::Write() {
  error_ = file_.Write(inFlight_.data(), inFlight_.size());
  // Clearing keeps the capacity, which the next Send's swap hands back to the owner.
  inFlight_.clear();
  {
    MutexLock lock(mutex_);
    state_.store(kWritten, std::memory_order_release);
  }
  written_.NotifyAll();
}

}  // namespace twinspot
