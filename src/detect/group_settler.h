// Works out the content classes of size groups on worker threads, ahead of the pass that
// prints them and in the order it will ask for them, so that reading and comparing use
// every core and keep the disk's queue full while one pass keeps the printed order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "detect/content_classes.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "support/spin_wait.h"

namespace twinspot {

// The outcome of one group, by member: as ContentClassifier::Classify gives it, with
// class ids that are new for every group.
struct SettledGroup {
  std::vector<int32_t> classOf;
  std::vector<ErrorCode> errors;
};

class GroupSettler {
 public:
  // One size group: its members, all of size bytes when listed.
  struct Group {
    std::vector<const TFilesListItem*> files;
    uint64_t size = 0;
  };

  // groups in the order Take will ask for them; threads workers, each with its share of
  // the files the process may hold open. The workers share folders where it holds every
  // folder of the walk, and hold folders of their own otherwise.
  GroupSettler(VerifiedFolders& folders, std::vector<Group> groups, unsigned threads);
  // Stops the workers: work done ahead that nobody asked for is dropped.
  ~GroupSettler();
  GroupSettler(const GroupSettler&) = delete;
  GroupSettler& operator=(const GroupSettler&) = delete;

  // The outcome of group k, once, waiting while it is being worked out; whileWaiting
  // runs every 1/30 s of the wait.
  SettledGroup Take(size_t k, const std::function<void()>& whileWaiting);

 private:
  struct Worker {
    std::optional<VerifiedFolders> ownFolders;
    VerifiedFolders* folders;
    ContentClassifier classifier;
  };
  void Work(Worker& worker);
  // Groups [first, end) for one worker: enough files to be worth a turn of the lock.
  bool Claim(size_t& first, size_t& end);

  std::vector<Group> groups_;
  std::vector<SettledGroup> settled_;
  std::unique_ptr<std::atomic<bool>[]> done_;  // set under the lock, read also without
  size_t next_ = 0;   // the next group a worker takes up
  size_t taken_ = 0;  // groups handed out by Take
  size_t lookAhead_;
  // For the workers that spin before they wait: how far they may claim, and have claimed.
  std::atomic<size_t> roomFor_{0}, claimedUpTo_{0};
  Spinner spinner_{1};
  size_t awaited_ = SIZE_MAX;  // the group Take waits for
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable workAvailable_, groupSettled_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

// How many threads walk and compare: TWINSPOT_THREADS where it is set, else the
// processors, up to where more stop paying; one where the tree lies on a rotational disk.
unsigned ComparisonThreads(const char* setting, bool rotational);

}  // namespace twinspot
