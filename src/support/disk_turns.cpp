/*
 * Grants disk reads their turns: a read starts at once while a reader is free and none wait, else
 * it sleeps until a finishing read passes its turn on in sweep order.
 */
#include "support/disk_turns.h"

#include <algorithm>

namespace twinspot {

DiskWaiter* SweepQueue::Next() {
  auto next = waiting_.end(), lowest = waiting_.begin();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if ((*it)->place < (*lowest)->place) lowest = it;
    if ((*it)->place >= head_ && (next == waiting_.end() || (*it)->place < (*next)->place)) next = it;
  }
  if (next == waiting_.end()) next = lowest;
  DiskWaiter* const chosen = *next;
  waiting_.erase(next);
  head_ = chosen->place;
  return chosen;
}

void DiskTurns::Take(uint64_t place) {
  MutexLock lock(mutex_);
  if (reading_ < readers_ && waiting_.Empty()) {
    ++reading_;
    waiting_.Reading(place);
    return;
  }
  DiskWaiter waiter{place};
  waiting_.Push(&waiter);
  while (!waiter.granted) granted_.Wait(mutex_);
}

void DiskTurns::Give() {
  {
    MutexLock lock(mutex_);
    --reading_;
    if (waiting_.Empty()) return;
    waiting_.Next()->granted = true;
    ++reading_;
  }
  // All are woken because one condition serves every waiter: a single wake could reach one not
  // granted.
  granted_.NotifyAll();
}

}  // namespace twinspot
