#include "scan/folder_prefetcher.h"

#include <algorithm>

namespace twinspot {

namespace {

// A folder's folders opened ahead at once: enough to keep the threads busy, few enough
// that the descriptors go to the folders needed first.
constexpr size_t kAheadPerFolder = 4;

}  // namespace

FolderPrefetcher::FolderPrefetcher(unsigned threads, size_t budget)
    : budget_(threads == 0 ? 0 : budget), spinner_(threads + 1) {
  if (budget_ == 0) return;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

FolderPrefetcher::~FolderPrefetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

FolderSlot* FolderPrefetcher::NewSlotLocked() {
  if (spare_.empty()) {
    slots_.push_back(std::make_unique<FolderSlot>());
    spare_.push_back(slots_.back().get());
  }
  FolderSlot* const slot = spare_.back();
  spare_.pop_back();
  slot->Parent = nullptr;
  slot->OpenError = 0;
  slot->ListError = 0;
  slot->Count = 0;
  slot->nextLookedAt_ = 0;
  slot->done_.store(true, std::memory_order_relaxed);
  slot->taken_ = true;
  return slot;
}

FolderSlot* FolderPrefetcher::NewSlot() {
  std::lock_guard lock(mutex_);
  return NewSlotLocked();
}

void FolderPrefetcher::LookAhead(FolderSlot& folder, size_t from) {
  if (threads_.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    LookAheadLocked(folder, from, kAheadPerFolder);
    // A thread is woken only when those awake have more than they can take: waking one
    // costs a system call, and the threads awake go on from job to job.
    wake = stack_.size() > awake_ && awake_ < threads_.size();
  }
  if (wake) queued_.notify_one();
}

void FolderPrefetcher::LookAheadLocked(FolderSlot& folder, size_t from, size_t most) {
  if (!folder.Handle.IsOpen()) return;
  size_t& next = folder.nextLookedAt_;
  next = std::max(next, from);
  const size_t firstPushed = stack_.size();
  while (folder.ahead_.size() < most && ahead_ < budget_ && next < folder.Count) {
    const size_t index = next++;
    const TSearchRec& entry = folder.Entries[index];
    if (entry.Kind != EntryKind::Directory || IsDotEntry(entry.Name)) continue;
    FolderSlot* const slot = NewSlotLocked();
    slot->Parent = &folder;
    slot->EntryIndex = index;
    slot->done_.store(false, std::memory_order_relaxed);
    slot->taken_ = false;
    folder.ahead_.push_back(slot);
    stack_.push_back(slot);
    ++ahead_;
  }
  // The first of them on top.
  std::reverse(stack_.begin() + ptrdiff_t(firstPushed), stack_.end());
  stacked_.store(stack_.size(), std::memory_order_relaxed);
}

FolderSlot* FolderPrefetcher::Take(FolderSlot& folder, size_t index) {
  if (threads_.empty()) return nullptr;
  FolderSlot* slot = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (folder.ahead_.empty() || folder.ahead_.front()->EntryIndex != index) return nullptr;
    slot = folder.ahead_.front();
    folder.ahead_.pop_front();
    --ahead_;
  }
  Await(*slot);
  return slot;
}

void FolderPrefetcher::Await(FolderSlot& slot) {
  if (slot.done_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(mutex_);
  if (!slot.taken_) {
    slot.taken_ = true;  // left on the stack: the threads pass over it
    lock.unlock();
    Do(slot);
    return;
  }
  lock.unlock();
  if (spinner_.Until([&] { return slot.done_.load(std::memory_order_acquire); })) return;
  lock.lock();
  finished_.wait(lock, [&] { return slot.done_.load(std::memory_order_acquire); });
}

void FolderPrefetcher::Settle(FolderSlot& folder) {
  std::unique_lock lock(mutex_);
  const std::deque<FolderSlot*> ahead = folder.ahead_;
  lock.unlock();
  for (FolderSlot* slot : ahead) Await(*slot);
}

void FolderPrefetcher::Recycle(FolderSlot* slot) {
  {
    // One nobody has begun is left undone.
    std::lock_guard lock(mutex_);
    if (!slot->taken_) {
      slot->taken_ = true;
      slot->done_.store(true, std::memory_order_relaxed);
    }
  }
  Await(*slot);
  Settle(*slot);
  std::deque<FolderSlot*> below;
  {
    std::lock_guard lock(mutex_);
    below.swap(slot->ahead_);
    ahead_ -= below.size();
  }
  for (FolderSlot* child : below) Recycle(child);
  slot->Handle.Close();
  std::lock_guard lock(mutex_);
  spare_.push_back(slot);
}

void FolderPrefetcher::Do(FolderSlot& slot) {
  const TSearchRec& entry = slot.Parent->Entries[slot.EntryIndex];
  slot.OpenError = slot.Handle.OpenChild(slot.Parent->Handle, entry.Name, entry.Access);
  if (slot.OpenError == 0) slot.ListError = slot.Handle.List(slot.Entries, slot.Count);
  {
    // The folders below it are the walk's next but for its own: taken ahead too.
    std::lock_guard lock(mutex_);
    if (slot.OpenError == 0) LookAheadLocked(slot, 0, kAheadPerFolder);
    slot.done_.store(true, std::memory_order_release);
  }
  finished_.notify_all();
}

void FolderPrefetcher::Work() {
  std::unique_lock lock(mutex_);
  ++awake_;
  for (;;) {
    if (stack_.empty() && !stopping_) {
      lock.unlock();
      spinner_.Until([this] { return stacked_.load(std::memory_order_relaxed) != 0 || stopping_.load(); });
      lock.lock();
    }
    if (stack_.empty() && !stopping_) {
      --awake_;
      queued_.wait(lock, [this] { return stopping_ || !stack_.empty(); });
      ++awake_;
    }
    if (stopping_) return;
    FolderSlot* const slot = stack_.back();
    stack_.pop_back();
    stacked_.store(stack_.size(), std::memory_order_relaxed);
    if (slot->taken_) continue;  // the walk did it itself
    slot->taken_ = true;
    lock.unlock();
    Do(*slot);
    lock.lock();
  }
}

}  // namespace twinspot
