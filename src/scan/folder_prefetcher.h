// The pool's threads open and list ahead of the walk the folders it will enter next, and
// the folders below those: on a warm cache the walk's time is its system calls, and these
// are spread over the threads while the walk keeps its order.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/mutex.h"
#include "support/spin_wait.h"
#include "support/thread_annotations.h"
#include "support/worker_pool.h"

namespace twinspot {

// One folder, opened and listed by the walk or ahead of it. A folder opened ahead is
// reached through its parent's handle and the parent's listed entry, which stay in
// place until it is done.
struct FolderSlot {
  const FolderSlot* Parent = nullptr;
  size_t EntryIndex = 0;  // in the parent's listing
  platform::FolderHandle Handle;
  std::vector<TSearchRec> Entries;
  size_t Count = 0;
  Status OpenError;
  Status ListError;

 private:
  friend class FolderPrefetcher;
  size_t index_ = 0;  // of its share in the prefetcher's, for the slot's life
  // Set once what is above is in place: the thread that opened it hands it over.
  std::atomic<bool> done_{true};
};

class FolderPrefetcher {
 public:
  // At most budget folders held open ahead; with no pool, no threads in it or no budget,
  // nothing is opened ahead.
  FolderPrefetcher(WorkerPool* pool, size_t budget);
  // Returns once no thread works on it.
  ~FolderPrefetcher();
  FolderPrefetcher(const FolderPrefetcher&) = delete;
  FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

  // A slot for a folder the walk opens itself.
  FolderSlot* NewSlot();
  // Opens ahead a few of folder's folders from entry from on, while the budget lasts.
  void LookAhead(FolderSlot& folder, size_t from) EXCLUDES(mutex_);
  // The folder of entry index of folder, opened and listed, when it was taken ahead.
  // This and the calls below throw std::bad_alloc where a thread ran out of memory
  // opening ahead a folder they wait for.
  FolderSlot* Take(FolderSlot& folder, size_t index) EXCLUDES(mutex_);
  // Gives a slot back, with whatever was opened ahead below it.
  void Recycle(FolderSlot* slot) EXCLUDES(mutex_);
  // Waits for the folders opened ahead through folder's handle, before it is closed.
  void AwaitAhead(FolderSlot& folder) EXCLUDES(mutex_);

 private:
  // Opens and lists the folder on top of the stack; false when there is none.
  bool TryOne() EXCLUDES(mutex_);
  void Do(FolderSlot& slot) EXCLUDES(mutex_);
  void Await(FolderSlot& slot) EXCLUDES(mutex_);
  // What the threads and the walk share of one slot.
  struct Shared {
    bool taken = true;
    std::deque<FolderSlot*> ahead;  // its folders opened ahead, in listing order
    size_t nextLookedAt = 0;        // the first entry not yet looked at for that
  };
  Shared& SharedOf(const FolderSlot& slot) REQUIRES(mutex_) { return shared_[slot.index_]; }
  // How many it pushed on the stack.
  size_t LookAheadLocked(FolderSlot& folder, size_t from, size_t most) REQUIRES(mutex_);
  FolderSlot* NewSlotLocked() REQUIRES(mutex_);

  WorkerPool* const pool_;
  const size_t budget_;
  const size_t aheadPerFolder_;  // of one folder's folders, opened ahead at once
  const Spinner spinner_;  // the threads and the walk
  Mutex mutex_;
  CondVar finished_;
  std::vector<FolderSlot*> stack_ GUARDED_BY(mutex_);  // the newest first: nearest the walk's order
  size_t ahead_ GUARDED_BY(mutex_) = 0;  // slots opened ahead and not yet taken or recycled
  std::vector<std::unique_ptr<FolderSlot>> slots_ GUARDED_BY(mutex_);
  std::deque<Shared> shared_ GUARDED_BY(mutex_);  // per slot, by its index: its place never moves
  std::vector<FolderSlot*> spare_ GUARDED_BY(mutex_);
  std::function<bool()> tryOne_;
  std::function<void()> wakeWaiters_;
  WorkerPool::Source source_;
};

}  // namespace twinspot
