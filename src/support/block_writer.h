// Writes a stream's full blocks on the pool's threads while its owner formats the next
// one. One block is in flight at a time, so the blocks reach the file in their order, and
// a write that fails is told to the owner when it hands over its next block, before
// anything after the failed one is written: the file ends where it would have ended had
// the owner written every block itself.
#pragma once

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"
#include "support/worker_pool.h"

namespace twinspot {

class BlockWriter {
 public:
  // file and pool outlive the writer.
  BlockWriter(platform::FileHandle& file, WorkerPool& pool);
  // Waits for the block in flight: an owner that needs its error calls Finish first.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Takes block's text to write and returns at once; block is left empty, with the room
  // of an earlier block. When the block before failed, returns its error instead and
  // leaves block as it is.
  ErrorCode Send(std::string& block);
  // Returns once the block in flight is written, with its error: written here when no
  // thread has taken it yet, so that a busy pool never makes the owner wait longer than
  // the write itself.
  ErrorCode Finish();

 private:
  enum State { kIdle, kHanded, kWriting, kWritten };
  // The pool's piece: the block handed over, if nobody has taken it yet.
  bool TryWrite();
  bool Take();
  void Write();

  platform::FileHandle& file_;
  WorkerPool& pool_;
  // Whoever moves state_ from kHanded to kWriting has the block and its error to
  // themselves until it is kWritten.
  std::atomic<int> state_{kIdle};
  std::string inFlight_;
  ErrorCode error_ = 0;
  Mutex mutex_;
  CondVar written_;  // state_ became kWritten; told under mutex_, so no wait misses it
  struct Piece {
    BlockWriter* writer;
    bool operator()() const { return writer->TryWrite(); }
  } piece_{this};
  WorkerPool::Source source_{piece_};
};

}  // namespace twinspot
