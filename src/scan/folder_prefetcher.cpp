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

// Whether a comes before b in the walk: a folder before the folders below it, and the
// folders of one folder in the order of its listing.
bool EarlierInTheWalk(const FolderSlot* a, const FolderSlot* b) {
  const FolderSlot* x = a;
  const FolderSlot* y = b;
  for (size_t depth = a->Depth(); depth > b->Depth(); --depth) x = x->Parent;
  for (size_t depth = b->Depth(); depth > a->Depth(); --depth) y = y->Parent;
  if (x == y) return a->Depth() < b->Depth();
  while (x->Parent != y->Parent) {
    x = x->Parent;
    y = y->Parent;
  }
  return x->EntryIndex < y->EntryIndex;
}

// The heap of waiting folders keeps the first in the walk's order on top.
bool LaterInTheWalk(const FolderSlot* a, const FolderSlot* b) { return EarlierInTheWalk(b, a); }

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

FolderSlot* FolderPrefetcher::NewSlotLocked(const FolderSlot* parent, size_t index) {
  if (spare_.empty()) {
    slots_.push_back(std::make_unique<FolderSlot>());
    slots_.back()->index_ = shared_.size();
    shared_.emplace_back();
    spare_.push_back(slots_.back().get());
  }
  FolderSlot* const slot = spare_.back();
  spare_.pop_back();
  slot->OpenError = Status::Ok();
  slot->ListError = Status::Ok();
  slot->Count = 0;
  slot->done_.store(true, std::memory_order_relaxed);
  slot->Parent = parent;
  slot->EntryIndex = index;
  slot->depth_ = parent == nullptr ? 0 : parent->depth_ + 1;
  Shared& shared = SharedOf(*slot);
  shared.nextLookedAt = 0;
  shared.taken = true;
  return slot;
}

FolderSlot* FolderPrefetcher::NewSlot(const FolderSlot* parent, size_t index) {
  MutexLock lock(mutex_);
  return NewSlotLocked(parent, index);
}

void FolderPrefetcher::StopWaiting(FolderSlot& slot) {
  SharedOf(slot).taken = true;
  // Taken out at once: its place in the heap stands on its folders above, which are
  // given back once it is.
  auto waiting = std::find(waiting_.begin(), waiting_.end(), &slot);
  *waiting = waiting_.back();
  waiting_.pop_back();
  std::make_heap(waiting_.begin(), waiting_.end(), LaterInTheWalk);
}

void FolderPrefetcher::LookAhead(FolderSlot& folder, size_t from) {
  if (pool_ == nullptr) return;
  size_t pushed = 0;
  {
    MutexLock lock(mutex_);
    pushed = LookAheadLocked(folder, from, budget_);  // the whole budget: the walk needs these first
  }
  if (pushed != 0) pool_->Wake(pushed);
}

size_t FolderPrefetcher::LookAheadLocked(FolderSlot& folder, size_t from, size_t budget) {
  if (!folder.Handle.IsOpen()) return 0;
  Shared& shared = SharedOf(folder);
  size_t& next = shared.nextLookedAt;
  next = std::max(next, from);
  size_t pushed = 0;
  while (shared.ahead.size() < aheadPerFolder_ && ahead_ < budget && next < folder.Count) {
    const size_t index = next++;
    const TSearchRec& entry = folder.Entries[index];
    if (entry.Kind != EntryKind::Directory || IsDotEntry(entry.Name)) continue;
    // Room first: a slot made to wait is in waiting_ and in its folder's list alike,
    // also where memory runs out on the way.
    if (waiting_.size() == waiting_.capacity()) waiting_.reserve(2 * waiting_.size() + 16);
    FolderSlot* const slot = NewSlotLocked(&folder, index);
    slot->done_.store(false, std::memory_order_relaxed);
    SharedOf(*slot).taken = false;
    shared.ahead.push_back(slot);
    waiting_.push_back(slot);
    std::push_heap(waiting_.begin(), waiting_.end(), LaterInTheWalk);
    ++ahead_;
    ++pushed;
  }
  return pushed;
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
    StopWaiting(slot);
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
      StopWaiting(*slot);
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
    // The folders below it are the walk's next but for its own: taken ahead too, but
    // never into the room kept for the walk's own folder. Without it, the folders
    // after the walk's take the whole budget on a wide tree, and the walk opens and
    // lists its next folders itself, one after the other.
    MutexLock lock(mutex_);
    if (slot.OpenError.IsOk()) pushed = LookAheadLocked(slot, 0, budget_ - std::min(budget_ / 2, aheadPerFolder_));
    slot.done_.store(true, std::memory_order_release);
  }
  finished_.NotifyAll();
  if (pushed != 0) pool_->Wake(pushed);
}

bool FolderPrefetcher::TryOne() {
  MutexLock lock(mutex_);
  if (waiting_.empty()) return false;
  std::pop_heap(waiting_.begin(), waiting_.end(), LaterInTheWalk);
  FolderSlot* const slot = waiting_.back();
  waiting_.pop_back();
  SharedOf(*slot).taken = true;
  lock.Unlock();
  Do(*slot);
  return true;
}

}  // namespace twinspot
