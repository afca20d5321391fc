// Works out the content classes of size groups on the pool's threads, ahead of the pass
// that prints them and in the order it will ask for them, so that reading and comparing
// use every core and keep the disk's queue full while one pass keeps the printed order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/content_classes.h"
#include "pass/size_groups.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "pass/comparison_means.h"
#include "support/mutex.h"
#include "support/spin_wait.h"
#include "support/thread_annotations.h"
#include "support/worker_pool.h"

namespace twinspot {

class GroupFinisher {
 public:
  // One size group: its members are those at positions [start, end) of the size order.
  struct Group {
    uint32_t start = 0;
    uint32_t end = 0;
  };

  // groups of sizes in the order Take will ask for them, worked out by pool's threads, as
  // many at once as the budget has files for. They share folders, which holds every
  // folder of the walk where they fit, else as many as leave room for what each worker
  // opens on its way down. The groups worked out ahead and not yet taken hold at most
  // filesAhead files, and one group beyond them (0: as many as keep the workers busy).
  GroupFinisher(VerifiedFolders& folders, const TFilesListItems& items, const SizeGroups& sizes,
                std::vector<Group> groups, const ComparisonMeans& means, size_t filesAhead = 0);
  // Work done ahead that nobody asked for is dropped; returns once no thread works on it.
  ~GroupFinisher();
  GroupFinisher(const GroupFinisher&) = delete;
  GroupFinisher& operator=(const GroupFinisher&) = delete;

  // The outcome of group k, once, into outcome, waiting while it is being worked out;
  // whileWaiting runs every 1/30 s of the wait. What outcome held is kept for a later
  // group's outcome: the workers then find room made, and allocate nothing a group.
  // Throws std::bad_alloc where a worker ran out of memory before group k was finished.
  void Take(size_t k, GroupOutcome& outcome, const std::function<void()>& whileWaiting) EXCLUDES(mutex_);

 private:
  struct Worker {
    VerifiedFolders* folders;
    ContentClassifier classifier;
    std::vector<const TFilesListItem*> files;  // of the group at work, the room reused
  };
  // The files of group k.
  size_t FilesOf(size_t k) const { return groups_[k].end - groups_[k].start; }
  // One claim of groups by a free worker; false when there is none to claim just now.
  bool TryWork() EXCLUDES(mutex_);
  // Groups [first, end) for one worker: enough files to be worth a turn of the lock.
  void Claim(size_t& first, size_t& end) REQUIRES(mutex_);

  const TFilesListItems& items_;
  const SizeGroups& sizes_;
  std::vector<Group> groups_;
  // The outcome of group k in slot k % lookAhead_: written by the worker that finishes it,
  // before its done_ is set, and read by Take after. No group beyond lookAhead_ of those
  // not yet taken is claimed, so a slot is free again once its group is taken.
  std::vector<GroupOutcome> finished_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  Mutex mutex_;
  CondVar groupFinished_;
  size_t next_ GUARDED_BY(mutex_) = 0;   // the next group a worker takes up
  size_t taken_ GUARDED_BY(mutex_) = 0;  // groups handed out by Take
  size_t filesAhead_ GUARDED_BY(mutex_) = 0;  // of the groups [taken_, next_)
  size_t mostFilesAhead_ = 0;
  std::atomic<size_t> awaited_{SIZE_MAX};  // the group Take waits for; set under the lock
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool wakePending_ GUARDED_BY(mutex_) = false;  // woken for room made, and none has claimed since
  size_t lookAhead_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> free_ GUARDED_BY(mutex_);
  Spinner spinner_;
  WorkerPool& pool_;
  std::function<bool()> tryWork_;
  std::function<void()> wakeWaiters_;
  WorkerPool::Source source_;
};

}  // namespace twinspot
