// Reads that must wait for the disk take turns here, as many at once as the disk has
// readers: one for a disk that really rotates, where a seek between files costs more than
// a full queue gains; any number on others. What the page cache holds is read without a
// turn, by any thread at once. Where the readers are all busy, the waiting reads get
// their turns in the order of their places on the disk, sweeping on from the last place
// read and starting again at the lowest (an elevator), so that a spinning disk's head
// goes over it in one direction instead of back and forth between the threads' files.
#pragma once

#include <cstdint>
#include <vector>

#include "support/mutex.h"
#include "support/thread_annotations.h"

namespace twinspot {

// A read waiting for its turn, at its place on the disk.
struct DiskWaiter {
  uint64_t place;
  bool granted = false;
};

// The reads waiting, given out in the order of one sweep over the disk.
class SweepQueue {
 public:
  bool Empty() const { return waiting_.empty(); }
  void Push(DiskWaiter* waiter) { waiting_.push_back(waiter); }
  // The place being read now: the sweep goes on from it.
  void Reading(uint64_t place) { head_ = place; }
  // Takes out the waiting read at the nearest place at or after the head, else at the
  // lowest (the sweep starts again), and makes its place the head. Not when empty.
  DiskWaiter* Next();

 private:
  uint64_t head_ = 0;
  std::vector<DiskWaiter*> waiting_;
};

class DiskTurns {
 public:
  // readers: how many read at once; 0 for any number.
  explicit DiskTurns(unsigned readers) : readers_(readers) {}
  bool Limited() const { return readers_ != 0; }

  // Holds a turn for its scope, to read at place (a key in the disk's order).
  class Turn {
   public:
    Turn(DiskTurns& turns, uint64_t place) : turns_(turns) { turns_.Take(place); }
    ~Turn() { turns_.Give(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    DiskTurns& turns_;
  };


 private:
  void Take(uint64_t place) EXCLUDES(mutex_);
  void Give() EXCLUDES(mutex_);

  const unsigned readers_;
  Mutex mutex_;
  CondVar granted_;
  unsigned reading_ GUARDED_BY(mutex_) = 0;
  SweepQueue waiting_ GUARDED_BY(mutex_);
};

}  // namespace twinspot
