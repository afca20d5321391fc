#include "support/disk_turns.h"

#include <algorithm>

namespace twinspot {

size_t DiskTurns::Waiting() const {
  MutexLock lock(mutex_);
  return waiting_.size();
}

void DiskTurns::Take(uint64_t place) {
  MutexLock lock(mutex_);
  if (reading_ < readers_ && waiting_.empty()) {
    ++reading_;
    head_ = place;
    return;
  }
  Waiter waiter{place};
  waiting_.push_back(&waiter);
  while (!waiter.granted) granted_.Wait(mutex_);
}

void DiskTurns::Give() {
  {
    MutexLock lock(mutex_);
    --reading_;
    if (waiting_.empty()) return;
    // The nearest place at or after the head, else the lowest: the sweep starts again.
    auto next = waiting_.end(), lowest = waiting_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if ((*it)->place < (*lowest)->place) lowest = it;
      if ((*it)->place >= head_ && (next == waiting_.end() || (*it)->place < (*next)->place)) next = it;
    }
    if (next == waiting_.end()) next = lowest;
    Waiter& chosen = **next;
    waiting_.erase(next);
    chosen.granted = true;
    head_ = chosen.place;
    ++reading_;
  }
  granted_.NotifyAll();
}

}  // namespace twinspot
