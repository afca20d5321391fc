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
// place until it is done; its folders above place it in the walk's order.
struct FolderSlot {
  const FolderSlot* Parent = nullptr;  // none for the walk's base
  size_t EntryIndex = 0;               // in the parent's listing
  platform::FolderHandle Handle;
  std::vector<TSearchRec> Entries;
  size_t Count = 0;
  Status OpenError;
  Status ListError;
  size_t Depth() const { return depth_; }  // below the walk's base

 private:
  friend class FolderPrefetcher;
  size_t index_ = 0;  // of its share in the prefetcher's, for the slot's life
  size_t depth_ = 0;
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

  // A slot for a folder the walk opens itself: the base, or entry index of parent.
  FolderSlot* NewSlot(const FolderSlot* parent = nullptr, size_t index = 0);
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
  // Opens and lists the first of the waiting folders in the walk's order; false when there is none.
  bool TryOne() EXCLUDES(mutex_);
  void Do(FolderSlot& slot) EXCLUDES(mutex_);
  void Await(FolderSlot& slot) EXCLUDES(mutex_);
  // What the threads and the walk share of one slot.
  struct Shared {
    bool taken = true;  // by a thread or the walk: not in waiting_
    std::deque<FolderSlot*> ahead;  // its folders opened ahead, in listing order
    size_t nextLookedAt = 0;        // the first entry not yet looked at for that
  };
  Shared& SharedOf(const FolderSlot& slot) REQUIRES(mutex_) { return shared_[slot.index_]; }
  // How many it made wait, while fewer than budget are ahead.
  size_t LookAheadLocked(FolderSlot& folder, size_t from, size_t budget) REQUIRES(mutex_);
  FolderSlot* NewSlotLocked(const FolderSlot* parent, size_t index) REQUIRES(mutex_);
  // Out of waiting_, for the walk takes it itself or gives it back.
  void StopWaiting(FolderSlot& slot) REQUIRES(mutex_);

  WorkerPool* const pool_;
  const size_t budget_;
  const size_t aheadPerFolder_;  // of one folder's folders, opened ahead at once
  const Spinner spinner_;  // the threads and the walk
  Mutex mutex_;
  CondVar finished_;
  // A heap, the first in the walk's order on top: a folder's folders come before the
  // siblings after it, wherever those were listed first.
  std::vector<FolderSlot*> waiting_ GUARDED_BY(mutex_);
  size_t ahead_ GUARDED_BY(mutex_) = 0;  // slots opened ahead and not yet taken or recycled
  std::vector<std::unique_ptr<FolderSlot>> slots_ GUARDED_BY(mutex_);
  std::deque<Shared> shared_ GUARDED_BY(mutex_);  // per slot, by its index: its place never moves
  std::vector<FolderSlot*> spare_ GUARDED_BY(mutex_);
  std::function<bool()> tryOne_;
  std::function<void()> wakeWaiters_;
  WorkerPool::Source source_;
};

}  // namespace twinspot
