#include "support/disk_turns.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace twinspot {
namespace {

// One reader, busy at place 20 while reads at other places queue up: they are given
// their turns sweeping on from 20, then from the lowest place again.
TEST(DiskTurns, WaitingReadsGoInOneSweepOverTheDisk) {
  struct Row {
    const char* name;
    std::vector<uint64_t> queued;
    std::vector<uint64_t> read;
  } rows[] = {
      {"all ahead of the head", {50, 30, 40}, {30, 40, 50}},
      {"some behind it", {50, 10, 30, 5}, {30, 50, 5, 10}},
      {"at the head's own place", {20, 10}, {20, 10}},
  };
  for (const Row& row : rows) {
    DiskTurns turns(1);
    Mutex mutex;
    std::vector<uint64_t> read;
    std::vector<std::thread> readers;
    {
      const DiskTurns::Turn busy(turns, 20);
      for (const uint64_t place : row.queued) {
        readers.emplace_back([&, place] {
          const DiskTurns::Turn turn(turns, place);
          MutexLock lock(mutex);
          read.push_back(place);
        });
        while (turns.Waiting() < readers.size()) std::this_thread::yield();
      }
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(read, row.read) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
