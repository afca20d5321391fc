#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace twinspot {
namespace {

// Every k of [0, count) called exactly once.
bool EachOnce(WorkerPool& pool, size_t count) {
  std::vector<std::atomic<int>> calls(count);
  pool.ParallelFor(count, [&](size_t k) { calls[k].fetch_add(1); });
  for (const std::atomic<int>& call : calls)
    if (call.load() != 1) return false;
  return true;
}

TEST(WorkerPoolStart, AThreadThatCannotStartLeavesThePoolOnThoseThatDid) {
  struct Row {
    const char* name;
    unsigned threads;
    unsigned failsFrom;  // the first thread the system refuses
    unsigned started;
  } rows[] = {
      {"the first refused: none, the caller does it all", 8, 0, 0},
      {"the fourth refused", 8, 3, 3},
      {"the last refused", 8, 7, 7},
      {"none refused", 8, 8, 8},
  };
  for (const Row& row : rows) {
    WorkerPool pool(platform::SystemEnv(), row.threads, [&](unsigned thread) {
      if (thread >= row.failsFrom) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_EQ(pool.Threads(), row.started) << row.name;
    EXPECT_EQ(pool.Concurrency(), row.started + 1) << row.name;
    EXPECT_TRUE(EachOnce(pool, 1000)) << row.name;
  }
}

// No memory to start a thread with is memory exhausted: the pool is not made, and the
// threads already started are ended rather than left running.
TEST(WorkerPoolStart, MemoryRunningOutWhileThreadsStartIsThrown) {
  for (const unsigned failsAt : {0u, 5u}) {
    EXPECT_THROW(WorkerPool(platform::SystemEnv(), 8, [&](unsigned thread) {
                   if (thread == failsAt) throw std::bad_alloc();
                 }),
                 std::bad_alloc)
        << "thread " << failsAt;
  }
}

// A piece of a ParallelFor that runs out of memory, wherever it runs, is thrown where
// ParallelFor was called, once every piece running has returned; the pool goes on.
TEST(WorkerPoolOutOfMemory, APieceThatRunsOutIsThrownWhereTheWorkIsWaitedFor) {
  struct Row {
    const char* name;
    bool onCaller;  // the caller's own piece runs out; else one a thread of the pool took
    bool nested;    // inside a ParallelFor called from a piece that a thread of the pool took
  } rows[] = {
      {"the caller's piece", true, false},
      {"a piece on a thread of the pool", false, false},
      {"a piece of a ParallelFor called on a thread of the pool", false, true},
  };
  for (const Row& row : rows) {
    WorkerPool pool(platform::SystemEnv(), 3);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> thrown{false};
    std::atomic<int> running{0};
    auto piece = [&](size_t) {
      const bool onCaller = std::this_thread::get_id() == caller;
      if (onCaller == row.onCaller && !thrown.exchange(true)) throw std::bad_alloc();
      // The caller's pieces wait for a thread's to have run out, so that one surely has.
      while (onCaller && !thrown.load()) std::this_thread::yield();
      running.fetch_add(1);
      running.fetch_sub(1);
    };
    auto outer = [&] {
      if (!row.nested) {
        pool.ParallelFor(100, piece);
        return;
      }
      pool.ParallelFor(2, [&](size_t) {
        if (std::this_thread::get_id() != caller) pool.ParallelFor(100, [&](size_t) {
            if (!thrown.exchange(true)) throw std::bad_alloc();
          });
        while (std::this_thread::get_id() == caller && !thrown.load()) std::this_thread::yield();
      });
    };
    EXPECT_THROW(outer(), std::bad_alloc) << row.name;
    EXPECT_TRUE(thrown.load()) << row.name;
    EXPECT_EQ(running.load(), 0) << row.name << ": a piece still runs after ParallelFor threw";
    EXPECT_TRUE(EachOnce(pool, 1000)) << row.name << ": the pool is not whole after";
  }
}

// A source offered to the threads whose piece runs out of memory is marked, and whoever
// waits for its work is woken; the threads go on with other work.
TEST(WorkerPoolOutOfMemory, AnOfferedSourceIsMarkedAndItsWaiterWoken) {
  WorkerPool pool(platform::SystemEnv(), 2);
  std::atomic<bool> offered{true};
  auto tryOne = [&]() -> bool {
    if (!offered.exchange(false)) return false;
    throw std::bad_alloc();
  };
  std::atomic<bool> woken{false};
  Mutex mutex;
  CondVar wake;
  auto wakeWaiters = [&] {
    {
      MutexLock lock(mutex);
      woken.store(true);
    }
    wake.NotifyAll();
  };
  WorkerPool::Source source(tryOne, wakeWaiters);
  pool.Offer(source, false);
  pool.Wake(1);
  {
    MutexLock lock(mutex);
    while (!woken.load()) wake.Wait(mutex);
  }
  EXPECT_TRUE(source.OutOfMemory());
  pool.Withdraw(source);
  EXPECT_TRUE(EachOnce(pool, 1000));
}


// Work made while the threads sleep (they spin a moment first, then sleep) is taken up
// once Wake is called, many times over: no wake is lost between a thread's last look for
// work and its sleep.
TEST(WorkerPoolWake, WorkMadeWhileTheThreadsSleepIsTakenUp) {
  WorkerPool pool(platform::SystemEnv(), 2);
  std::atomic<int> made{0}, ran{0};
  auto tryOne = [&]() -> bool {
    int pieces = made.load();
    while (pieces > 0 && !made.compare_exchange_weak(pieces, pieces - 1)) {}
    if (pieces <= 0) return false;
    ran.fetch_add(1);
    return true;
  };
  auto wakeWaiters = [] {};
  WorkerPool::Source source(tryOne, wakeWaiters);
  pool.Offer(source, false);
  for (int round = 1; round <= 20; ++round) {
    // Long past the spin: the threads sleep, or are about to.
    if (round % 5 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    made.fetch_add(1);
    pool.Wake(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.load() < round && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(ran.load(), round) << "a wake was lost in round " << round;
  }
  pool.Withdraw(source);
}

}  // namespace
}  // namespace twinspot
