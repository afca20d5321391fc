// Reads that must wait for the disk take turns here, as many at once as the disk has
// readers: one for a disk that really rotates, where a seek between files costs more than
// a full queue gains; any number on others. What the page cache holds is read without a
// turn, by any thread at once.
#pragma once

#include "support/mutex.h"
#include "support/thread_annotations.h"

namespace twinspot {

class DiskTurns {
 public:
  // readers: how many read at once; 0 for any number.
  explicit DiskTurns(unsigned readers) : readers_(readers) {}
  bool Limited() const { return readers_ != 0; }

  // Holds a turn for its scope.
  class Turn {
   public:
    explicit Turn(DiskTurns& turns) : turns_(turns) { turns_.Take(); }
    ~Turn() { turns_.Give(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    DiskTurns& turns_;
  };

 private:
  void Take() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (reading_ == readers_) free_.Wait(mutex_);
    ++reading_;
  }
  void Give() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      --reading_;
    }
    free_.NotifyOne();
  }

  const unsigned readers_;
  Mutex mutex_;
  CondVar free_;
  unsigned reading_ GUARDED_BY(mutex_) = 0;
};

}  // namespace twinspot
