#include "support/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/platform.h"

namespace twinspot {

namespace {

// The pool the running thread belongs to, if any, and its number there.
thread_local const WorkerPool* tPool = nullptr;
thread_local unsigned tThread = 0;

}  // namespace

// The caller of ParallelFor and the pass waiting for a group are at work beside the
// threads.
WorkerPool::WorkerPool(platform::Env& machine, unsigned threads, const StartHook& beforeStart)
    : machine_(machine), spinner_(machine, threads + 1) {
  threads_.reserve(threads);
  for (unsigned k = 0; k < threads; ++k) {
    try {
      if (beforeStart) beforeStart(k);
      threads_.emplace_back([this, k] { Work(k); });
    } catch (const std::system_error&) {
      // The threads that did start do the work (the process's limit of threads or of
      // memory for their stacks is reached); with none, the caller does it all.
      break;
    } catch (const std::bad_alloc&) {
      Stop();
      throw;
    }
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    MutexLock lock(mutex_);
    stopping_.store(true);
    epoch_.fetch_add(1);
  }
  wake_.NotifyAll();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerPool::Offer(Source& source, bool urgent) {
  MutexLock lock(mutex_);
  if (urgent) sources_.insert(sources_.begin(), &source);
  else sources_.push_back(&source);
  epoch_.fetch_add(1, std::memory_order_relaxed);
}

void WorkerPool::Withdraw(Source& source) {
  MutexLock lock(mutex_);
  sources_.erase(std::find(sources_.begin(), sources_.end(), &source));
  // A thread that looked past the sources while this one was taken out looks again.
  epoch_.fetch_add(1, std::memory_order_relaxed);
  if (source.inside_.load(std::memory_order_relaxed) == 0) return;
  lock.Unlock();
  // The pieces still running are most often nearly done: a wake-up would take longer.
  if (spinner_.Until([&] { return source.inside_.load(std::memory_order_acquire) == 0; })) {
    lock.Lock();  // the thread that left it may still be about to tell
    return;
  }
  lock.Lock();
  while (source.inside_.load(std::memory_order_relaxed) != 0) left_.Wait(mutex_);
}

void WorkerPool::Wake(size_t pieces) {
  // The lock only where a thread sleeps: the threads at work took it after each piece,
  // and the pass that woke them for each block it made waited for it. Both sequentially
  // consistent, as a sleeper's count of itself and its look at the epoch: either it sees
  // the epoch moved, or this sees it asleep.
  epoch_.fetch_add(1);
  const size_t sleeping = sleeping_.load();
  if (sleeping == 0) return;
  { MutexLock lock(mutex_); }  // a sleeper counted waits, or sees the epoch moved
  if (pieces >= sleeping) {
    wake_.NotifyAll();
    return;
  }
  for (size_t k = 0; k < pieces; ++k) wake_.NotifyOne();
}

unsigned WorkerPool::Concurrency() const { return Threads() + (tPool == this ? 0 : 1); }

unsigned WorkerPool::ThisThread() const { return tPool == this ? tThread : kNotOne; }

void WorkerPool::Work(unsigned number) {
  tPool = this;
  tThread = number;
  MutexLock lock(mutex_);
  while (!stopping_.load(std::memory_order_relaxed)) {
    const uint64_t seen = epoch_.load(std::memory_order_relaxed);
    bool ran = false;
    for (size_t k = 0; k < sources_.size() && !ran; ++k) {
      Source& source = *sources_[k];
      // Its work ends where it ran out: its waiter throws.
      if (source.outOfMemory_.load(std::memory_order_relaxed)) continue;
      source.inside_.fetch_add(1, std::memory_order_relaxed);
      lock.Unlock();
      try {
        ran = source.run_(source.context_);
      } catch (const std::bad_alloc&) {
        source.outOfMemory_.store(true, std::memory_order_release);
        source.wake_(source.wakeContext_);
        ran = true;
      }
      // On a machine busy with other work the threads share the processors left with
      // the printing pass, which waits for their work: after each piece a thread lets
      // whoever waits for its processor run first, rather than use up its time slice
      // (mixed-5 beside 12 busy loops on 15 processors, 8 threads: 0.74 -> 0.60 s; 4
      // threads: 0.71 -> 0.60 s).
      if (ran && !machine_.ProcessorsIdle()) machine_.LetWaitingThreadsRun();
      lock.Lock();
      if (source.inside_.fetch_sub(1, std::memory_order_release) == 1) left_.NotifyAll();
    }
    if (ran || epoch_.load(std::memory_order_relaxed) != seen) continue;
    lock.Unlock();
    const bool moved = spinner_.Until(
        [&] { return epoch_.load(std::memory_order_relaxed) != seen || stopping_.load(std::memory_order_relaxed); });
    lock.Lock();
    if (moved) continue;
    sleeping_.fetch_add(1);
    while (!stopping_.load(std::memory_order_relaxed) && epoch_.load() == seen) wake_.Wait(mutex_);
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace twinspot
