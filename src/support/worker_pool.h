// The run's threads, started once by the driver: every piece of work that runs beside
// the main thread (folders listed ahead of the walk, size groups compared ahead of the
// printing pass, the shares of one large group) is handed to them, so that no thread
// ever starts another and the number of threads at work is known.
//
// Memory running out is the one exception a piece of work may throw. A piece that throws
// std::bad_alloc on one of the threads marks its source and wakes whoever waits for that
// work, who throws it on; the thread goes on with other work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "support/mutex.h"
#include "support/spin_wait.h"
#include "support/thread_annotations.h"

namespace twinspot {

class WorkerPool {
 public:
  // Where the threads take work from while it is offered: each call of the function
  // does one piece and says false when it has none to give just now.
  // wakeWaiters runs on the thread whose piece ran out of memory, once the source is
  // marked: it wakes whoever waits for the source's work, and must not throw.
  class Source {
   public:
    template <class TryOnePiece, class WakeWaiters>
    Source(TryOnePiece& tryOnePiece, WakeWaiters& wakeWaiters)
        : run_([](void* context) { return (*static_cast<TryOnePiece*>(context))(); }),
          context_(&tryOnePiece),
          wake_([](void* context) { (*static_cast<WakeWaiters*>(context))(); }),
          wakeContext_(&wakeWaiters) {}
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Whether one of its pieces ran out of memory on a thread of the pool: the work it
    // was doing is not done, and whoever waits for it throws std::bad_alloc.
    bool OutOfMemory() const { return outOfMemory_.load(std::memory_order_acquire); }

   private:
    friend class WorkerPool;
    bool (*run_)(void*);
    void* context_;
    void (*wake_)(void*);
    void* wakeContext_;
    std::atomic<unsigned> inside_{0};  // threads running a piece of it; changed under the pool's lock
    std::atomic<bool> outOfMemory_{false};
  };

  // Called before each thread is started, with its number; a test's hook throws there as
  // the system does when it cannot start one.
  using StartHook = std::function<void(unsigned thread)>;

  // threads: how many run beside the caller; with none, every piece runs on the thread
  // that asks for it. A thread the system cannot start leaves the pool with those that
  // did start, down to none; memory running out while they start throws std::bad_alloc.
  // machine: whose processors they run on.
  WorkerPool(platform::Env& machine, unsigned threads, const StartHook& beforeStart = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Threads() const { return unsigned(threads_.size()); }
  platform::Env& Machine() const { return machine_; }
  // How many threads, the caller's among them, can work on a ParallelFor called here:
  // as many pieces keep them all busy, and more only lengthen the last one's share.
  unsigned Concurrency() const;
  // The number of the pool's thread that calls it, in [0, Threads()); kNotOne on any
  // other thread.
  static constexpr unsigned kNotOne = UINT32_MAX;
  unsigned ThisThread() const;

  // Offered sources are asked in turn for a piece, the urgent ones (whose caller waits
  // for them) first. A source is offered until Withdraw, which returns once no thread
  // is in one of its pieces any more.
  void Offer(Source& source, bool urgent) EXCLUDES(mutex_);
  void Withdraw(Source& source) EXCLUDES(mutex_);
  // New pieces are there for up to pieces threads: wakes that many that wait.
  void Wake(size_t pieces) EXCLUDES(mutex_);
  // New pieces may be there: the threads that spin look again, none is woken.
  void Nudge() { epoch_.fetch_add(1, std::memory_order_relaxed); }

  // body(k) for every k in [0, count), on the calling thread and on whichever threads
  // are free meanwhile; returns when every call has returned. A call from one of the
  // pool's own threads is fine: the caller does what no other thread takes. Where a
  // call runs out of memory, on any thread, no further call begins and ParallelFor
  // throws std::bad_alloc once those running have returned.
  template <class Body>
  void ParallelFor(size_t count, Body&& body) {
    if (threads_.empty() || count < 2) {
      for (size_t k = 0; k < count; ++k) body(k);
      return;
    }
    std::atomic<size_t> next{0};
    auto piece = [&] {
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) return false;
      body(k);
      return true;
    };
    auto stop = [&] { next.store(count, std::memory_order_relaxed); };
    Source source(piece, stop);
    {
      // Withdrawn also when a call of the caller's throws, before what the pieces use is gone.
      const Offered offered(*this, source, stop);
      Wake(count - 1);
      while (piece()) {
      }
    }
    if (source.OutOfMemory()) throw std::bad_alloc();
  }

 private:
  template <class Stop>
  class Offered {
   public:
    Offered(WorkerPool& pool, Source& source, Stop& stop) : pool_(pool), source_(source), stop_(stop) {
      pool_.Offer(source_, true);
    }
    ~Offered() {
      stop_();
      pool_.Withdraw(source_);
    }
    Offered(const Offered&) = delete;
    Offered& operator=(const Offered&) = delete;

   private:
    WorkerPool& pool_;
    Source& source_;
    Stop& stop_;
  };

  void Work(unsigned number) EXCLUDES(mutex_);
  // Ends the threads that run; the pool is not used after.
  void Stop() EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar wake_, left_;
  std::vector<Source*> sources_ GUARDED_BY(mutex_);  // the urgent first
  // Moves whenever there may be new work; the threads that spin watch it.
  std::atomic<uint64_t> epoch_{0};
  // Threads asleep: counted under the lock, and read without it by Wake.
  std::atomic<size_t> sleeping_{0};
  std::atomic<bool> stopping_{false};
  platform::Env& machine_;
  const Spinner spinner_;
  std::vector<std::thread> threads_;
};

}  // namespace twinspot
