// What the comparison runs on: the pool's threads, its share of the descriptors, and the
// disk's turns for reads that wait for it; made by the driver.
#pragma once

#include "support/descriptor_budget.h"
#include "support/disk_turns.h"
#include "support/worker_pool.h"

namespace twinspot {

struct ComparisonMeans {
  WorkerPool& Pool;
  const DescriptorBudget& Budget;
  DiskTurns& Turns;
};

}  // namespace twinspot
