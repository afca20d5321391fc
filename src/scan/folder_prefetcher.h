// Threads that open and list ahead of the walk the folders it will enter next, and the
// folders below those: on a warm cache the walk's time is its system calls, and these
// are spread over the threads while the walk keeps its order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/spin_wait.h"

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
  ErrorCode OpenError = 0;
  ErrorCode ListError = 0;

 private:
  friend class FolderPrefetcher;
  std::atomic<bool> done_{true};
  // Guarded by the prefetcher's lock:
  bool taken_ = true;
  std::deque<FolderSlot*> ahead_;  // its folders opened ahead, in listing order
  size_t nextLookedAt_ = 0;         // the first entry not yet looked at for that
};

class FolderPrefetcher {
 public:
  // With no threads or no budget nothing is opened ahead.
  FolderPrefetcher(unsigned threads, size_t budget);
  ~FolderPrefetcher();
  FolderPrefetcher(const FolderPrefetcher&) = delete;
  FolderPrefetcher& operator=(const FolderPrefetcher&) = delete;

  // A slot for a folder the walk opens itself.
  FolderSlot* NewSlot();
  // Opens ahead a few of folder's folders from entry from on, while the budget lasts.
  void LookAhead(FolderSlot& folder, size_t from);
  // The folder of entry index of folder, opened and listed, when it was taken ahead.
  FolderSlot* Take(FolderSlot& folder, size_t index);
  // Gives a slot back, with whatever was opened ahead below it.
  void Recycle(FolderSlot* slot);
  // Waits for the folders opened ahead through folder's handle, before it is closed.
  void Settle(FolderSlot& folder);

 private:
  void Work();
  void Do(FolderSlot& slot);
  void Await(FolderSlot& slot);
  // Called with the lock held.
  void LookAheadLocked(FolderSlot& folder, size_t from, size_t most);
  FolderSlot* NewSlotLocked();

  const size_t budget_;
  const Spinner spinner_;  // the threads and the walk
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::vector<FolderSlot*> stack_;  // the newest first: nearest the walk's order
  std::atomic<size_t> stacked_{0};  // its size, for the threads that spin
  size_t ahead_ = 0;                // slots opened ahead and not yet taken or recycled
  size_t awake_ = 0;                // threads not waiting for a job
  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<FolderSlot>> slots_;
  std::vector<FolderSlot*> spare_;
  std::vector<std::thread> threads_;
};

}  // namespace twinspot
