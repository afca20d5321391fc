#include "support/disk_turns.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace twinspot {
namespace {

// Place 20 being read while reads at other places wait: they are given out sweeping on
// from 20, then from the lowest place again.
TEST(SweepQueue, WaitingReadsGoInOneSweepOverTheDisk) {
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
    SweepQueue queue;
    queue.Reading(20);
    std::deque<DiskWaiter> waiters;
    for (const uint64_t place : row.queued) queue.Push(&waiters.emplace_back(DiskWaiter{place}));
    std::vector<uint64_t> read;
    while (!queue.Empty()) read.push_back(queue.Next()->place);
    EXPECT_EQ(read, row.read) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
