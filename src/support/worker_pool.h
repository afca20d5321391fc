// The run's threads, started once by the driver: every piece of work that runs beside
// the main thread (folders listed ahead of the walk, size groups compared ahead of the
// printing pass, the shares of one large group) is handed to them, so that no thread
// ever starts another and the number of threads at work is known.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
  class Source {
   public:
    template <class TryOnePiece>
    explicit Source(TryOnePiece& tryOnePiece)
        : run_([](void* context) { return (*static_cast<TryOnePiece*>(context))(); }), context_(&tryOnePiece) {}
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

   private:
    friend class WorkerPool;
    bool (*run_)(void*);
    void* context_;
    std::atomic<unsigned> inside_{0};  // threads running a piece of it; changed under the pool's lock
  };

  // threads: how many run beside the caller; with none, every piece runs on the thread
  // that asks for it.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Threads() const { return unsigned(threads_.size()); }
  // How many threads, the caller's among them, can work on a ParallelFor called here:
  // as many pieces keep them all busy, and more only lengthen the last one's share.
  unsigned Concurrency() const;

  // Offered sources are asked in turn for a piece, the urgent ones (whose caller waits
  // for them) first. A source is offered until Withdraw, which returns once no thread
  // is in one of its pieces any more.
  void Offer(Source& source, bool urgent) EXCLUDES(mutex_);
  void Withdraw(Source& source) EXCLUDES(mutex_);
  // New pieces are there for up to pieces threads: wakes that many that wait.
  void Wake(size_t pieces) EXCLUDES(mutex_);

  // body(k) for every k in [0, count), on the calling thread and on whichever threads
  // are free meanwhile; returns when every call has returned. A call from one of the
  // pool's own threads is fine: the caller does what no other thread takes.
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
    Source source(piece);
    Offer(source, true);
    Wake(count - 1);
    while (piece()) {
    }
    Withdraw(source);
  }

 private:
  void Work() EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar wake_, left_;
  std::vector<Source*> sources_ GUARDED_BY(mutex_);  // the urgent first
  // Moves whenever there may be new work; the threads that spin watch it.
  std::atomic<uint64_t> epoch_{0};
  size_t sleeping_ GUARDED_BY(mutex_) = 0;
  std::atomic<bool> stopping_{false};
  const Spinner spinner_;
  std::vector<std::thread> threads_;
};

}  // namespace twinspot
