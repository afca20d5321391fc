#include "scan/folder_prefetcher.h"

#include <algorithm>
#include <new>

namespace twinspot {

namespace {

// A folder's folders opened ahead at once, per thread: enough that every thread has one
// while the walk takes another (a folder of leaf folders has nothing else to give them:
// with four in all, half of eight threads stood idle on a million files), few enough
// that the descriptors go to the folders needed first.
constexpr size_t kAheadPerThread = 2;

}  // namespace

FolderPrefetcher::FolderPrefetcher(WorkerPool* pool, size_t budget)
    : pool_(pool != nullptr && pool->Threads() != 0 && budget != 0 ? pool : nullptr),
      budget_(pool_ == nullptr ? 0 : budget),
      aheadPerFolder_(pool_ == nullptr ? 0 : std::max<size_t>(4, kAheadPerThread * pool_->Threads())),
      spinner_(pool_ == nullptr ? Spinner() : Spinner(pool_->Machine(), pool_->Threads() + 1)),
      tryOne_([this] { return TryOne(); }),
      wakeWaiters_([this] {
        { MutexLock lock(mutex_); }  // a waiter is in its wait, or sees the source marked
        finished_.NotifyAll();
      }),
      source_(tryOne_, wakeWaiters_) {
  if (pool_ != nullptr) pool_->Offer(source_, false);
}

FolderPrefetcher::~FolderPrefetcher() {
  if (pool_ != nullptr) pool_->Withdraw(source_);
}

FolderSlot* FolderPrefetcher::NewSlotLocked() {
  if (spare_.empty()) {
    slots_.push_back(std::make_unique<FolderSlot>());
    slots_.back()->index_ = shared_.size();
    shared_.emplace_back();
    spare_.push_back(slots_.back().get());
  }
  FolderSlot* const slot = spare_.back();
  spare_.pop_back();
  slot->Parent = nullptr;
  slot->OpenError = Status::Ok();
  slot->ListError = Status::Ok();
  slot->Count = 0;
  slot->done_.store(true, std::memory_order_relaxed);
  Shared& shared = SharedOf(*slot);
  shared.nextLookedAt = 0;
  shared.taken = true;
  return slot;
}

FolderSlot* FolderPrefetcher::NewSlot() {
  MutexLock lock(mutex_);
  return NewSlotLocked();
}

void FolderPrefetcher::LookAhead(FolderSlot& folder, size_t from) {
  if (pool_ == nullptr) return;
  size_t pushed = 0;
  {
    MutexLock lock(mutex_);
    pushed = LookAheadLocked(folder, from, aheadPerFolder_);
  }
  if (pushed != 0) pool_->Wake(pushed);
}

size_t FolderPrefetcher::LookAheadLocked(FolderSlot& folder, size_t from, size_t most) {
  if (!folder.Handle.IsOpen()) return 0;
  Shared& shared = SharedOf(folder);
  size_t& next = shared.nextLookedAt;
  next = std::max(next, from);
  const size_t firstPushed = stack_.size();
  while (shared.ahead.size() < most && ahead_ < budget_ && next < folder.Count) {
    const size_t index = next++;
    const TSearchRec& entry = folder.Entries[index];
    if (entry.Kind != EntryKind::Directory || IsDotEntry(entry.Name)) continue;
    FolderSlot* const slot = NewSlotLocked();
    slot->Parent = &folder;
    slot->EntryIndex = index;
    slot->done_.store(false, std::memory_order_relaxed);
    SharedOf(*slot).taken = false;
    shared.ahead.push_back(slot);
    stack_.push_back(slot);
    ++ahead_;
  }
  // The first of them on top.
  std::reverse(stack_.begin() + ptrdiff_t(firstPushed), stack_.end());
  return stack_.size() - firstPushed;
}

FolderSlot* FolderPrefetcher::Take(FolderSlot& folder, size_t index) {
  if (pool_ == nullptr) return nullptr;
  FolderSlot* slot = nullptr;
  {
    MutexLock lock(mutex_);
    std::deque<FolderSlot*>& ahead = SharedOf(folder).ahead;
    if (ahead.empty() || ahead.front()->EntryIndex != index) return nullptr;
    slot = ahead.front();
    ahead.pop_front();
    --ahead_;
  }
  Await(*slot);
  return slot;
}

void FolderPrefetcher::Await(FolderSlot& slot) {
  if (slot.done_.load(std::memory_order_acquire)) return;
  MutexLock lock(mutex_);
  if (!SharedOf(slot).taken) {
    SharedOf(slot).taken = true;  // left on the stack: the threads pass over it
    lock.Unlock();
    Do(slot);
    return;
  }
  lock.Unlock();
  // A thread that ran out of memory on it never finishes it.
  auto over = [&] { return slot.done_.load(std::memory_order_acquire) || source_.OutOfMemory(); };
  if (!spinner_.Until(over)) {
    lock.Lock();
    while (!over()) finished_.Wait(mutex_);
  }
  if (!slot.done_.load(std::memory_order_acquire)) throw std::bad_alloc();
}

void FolderPrefetcher::AwaitAhead(FolderSlot& folder) {
  // One at a time, with no copy of the list: this runs for every folder of the walk.
  for (size_t k = 0;; ++k) {
    FolderSlot* slot = nullptr;
    {
      MutexLock lock(mutex_);
      const std::deque<FolderSlot*>& ahead = SharedOf(folder).ahead;
      if (k >= ahead.size()) return;
      slot = ahead[k];
    }
    Await(*slot);
  }
}

void FolderPrefetcher::Recycle(FolderSlot* slot) {
  {
    // One nobody has begun is left undone.
    MutexLock lock(mutex_);
    if (!SharedOf(*slot).taken) {
      SharedOf(*slot).taken = true;
      slot->done_.store(true, std::memory_order_relaxed);
    }
  }
  Await(*slot);
  AwaitAhead(*slot);
  for (;;) {
    FolderSlot* child = nullptr;
    {
      MutexLock lock(mutex_);
      std::deque<FolderSlot*>& ahead = SharedOf(*slot).ahead;
      if (ahead.empty()) break;
      child = ahead.front();
      ahead.pop_front();
      --ahead_;
    }
    Recycle(child);
  }
  slot->Handle.Close();
  MutexLock lock(mutex_);
  spare_.push_back(slot);
}

void FolderPrefetcher::Do(FolderSlot& slot) {
  const TSearchRec& entry = slot.Parent->Entries[slot.EntryIndex];
  slot.OpenError = slot.Handle.OpenChild(slot.Parent->Handle, entry.Name, entry.Access);
  if (slot.OpenError.IsOk()) slot.ListError = slot.Handle.List(slot.Entries, slot.Count);
  size_t pushed = 0;
  {
    // The folders below it are the walk's next but for its own: taken ahead too.
    MutexLock lock(mutex_);
    if (slot.OpenError.IsOk()) pushed = LookAheadLocked(slot, 0, aheadPerFolder_);
    slot.done_.store(true, std::memory_order_release);
  }
  finished_.NotifyAll();
  if (pushed != 0) pool_->Wake(pushed);
}

bool FolderPrefetcher::TryOne() {
  MutexLock lock(mutex_);
  while (!stack_.empty()) {
    FolderSlot* const slot = stack_.back();
    stack_.pop_back();
    if (SharedOf(*slot).taken) continue;  // the walk did it itself
    SharedOf(*slot).taken = true;
    lock.Unlock();
    Do(*slot);
    return true;
  }
  return false;
}

}  // namespace twinspot
