#include "pass/group_finisher.h"

#include <algorithm>
#include <new>

namespace twinspot {

namespace {

// Groups finished ahead of the pass, per worker, and their files: enough to keep every
// worker busy while the pass prints, little enough that memory stays small. Bounded by
// their count alone (sixteen a worker), the outcomes of the large groups that a million
// small files start with, worked out ahead and kept for later groups, took 4 MB more,
// and the comparison went no faster.
constexpr size_t kLookAheadPerWorker = 32;
constexpr size_t kFilesAheadPerWorker = 2048;
// The room of an outcome taken that is kept for a later group's: a large group's is made
// anew (its members' files cost far more), so that the outcomes ahead of the pass hold no
// more than their own groups' room.
constexpr size_t kMostMembersKept = 16;
// Files a worker takes up at a time.
constexpr size_t kFilesPerClaim = 64;

}  // namespace

GroupFinisher::GroupFinisher(VerifiedFolders& folders, const TFilesListItems& items, const SizeGroups& sizes,
                             std::vector<Group> groups, const ComparisonMeans& means, size_t filesAhead)
    : items_(items),
      sizes_(sizes),
      groups_(std::move(groups)),
      done_(new std::atomic<bool>[groups_.size()]()),
      pool_(means.Pool),
      tryWork_([this] { return TryWork(); }),
      wakeWaiters_([this] {
        { MutexLock lock(mutex_); }  // Take is in its wait, or sees the source marked
        groupFinished_.NotifyOne();
      }),
      source_(tryWork_, wakeWaiters_) {
  const bool shared = folders.HoldAll();
  const DescriptorBudget& budget = means.Budget;
  const unsigned workers = budget.Workers(std::max(pool_.Threads(), 1u));
  lookAhead_ = kLookAheadPerWorker * workers;
  mostFilesAhead_ = filesAhead != 0 ? filesAhead : kFilesAheadPerWorker * workers;
  finished_.resize(lookAhead_);
  spinner_ = Spinner(pool_.Machine(), pool_.Threads() + 1);  // the threads and the pass
  // The files are shared out among the workers; a group too large to be held open, or a
  // few large files, are worked on by the other threads too, out of the worker's share.
  const size_t files = budget.ComparisonFiles() / workers;
  if (!shared) folders.HoldAtMost(budget.SharedFolders(workers));
  for (unsigned k = 0; k < workers; ++k) {
    workers_.push_back(std::make_unique<Worker>(
        Worker{&folders, ContentClassifier(files, ContentClassifier::kMostBlocksHeld, &pool_, &means.Turns), {}}));
  }
  {
    MutexLock lock(mutex_);
    for (const std::unique_ptr<Worker>& worker : workers_) free_.push_back(worker.get());
  }
  pool_.Offer(source_, false);
  pool_.Wake(workers);
}

GroupFinisher::~GroupFinisher() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  pool_.Withdraw(source_);
}

void GroupFinisher::Claim(size_t& first, size_t& end) {
  first = end = next_;
  size_t files = 0;
  const size_t limit = std::min(groups_.size(), taken_ + lookAhead_);
  // A few small groups at a time; the group the pass waits for is never held back.
  const size_t awaited = awaited_.load();
  while (end < limit && files < kFilesPerClaim && (end == first || end != awaited) &&
         (end == first || filesAhead_ + files + FilesOf(end) <= mostFilesAhead_)) {
    files += FilesOf(end);
    ++end;
  }
  next_ = end;
  filesAhead_ += files;
}

bool GroupFinisher::TryWork() {
  Worker* worker = nullptr;
  size_t first = 0, end = 0;
  {
    MutexLock lock(mutex_);
    if (stopping_ || free_.empty() || next_ >= groups_.size() || next_ >= taken_ + lookAhead_) return false;
    // Past the files ahead, only the group the pass waits for, or the next it will.
    if (filesAhead_ >= mostFilesAhead_ && next_ != taken_ && next_ != awaited_.load()) return false;
    worker = free_.back();
    free_.pop_back();
    Claim(first, end);
    wakePending_ = false;
  }
  // Each group is handed over as soon as it is finished: the pass may wait for the first of
  // a claim while the worker is still at the others (a claim of many small groups held
  // back until its last made the pass wait ten times as long on mixed-5).
  for (size_t k = first; k < end; ++k) {
    worker->files.clear();
    sizes_.MembersOf(items_, groups_[k].start, groups_[k].end, worker->files);
    worker->classifier.Classify(*worker->folders, worker->files, worker->files.front()->Size,
                                finished_[k % lookAhead_]);
    done_[k].store(true);
    if (awaited_.load() == k) {
      { MutexLock lock(mutex_); }  // Take is waiting, or has seen it done
      groupFinished_.NotifyOne();
    }
  }
  MutexLock lock(mutex_);
  free_.push_back(worker);
  return true;
}

void GroupFinisher::Take(size_t k, GroupOutcome& outcome, const std::function<void()>& whileWaiting) {
  auto done = [&] { return done_[k].load(); };
  // A worker that ran out of memory leaves its groups unfinished.
  auto over = [&] { return done() || source_.OutOfMemory(); };
  spinner_.Until(over);
  MutexLock lock(mutex_);
  awaited_.store(k);
  // Not even claimed: the workers are all asleep.
  if (!done() && k >= next_) {
    lock.Unlock();
    pool_.Wake(workers_.size());
    lock.Lock();
  }
  while (!over()) {
    groupFinished_.WaitFor(mutex_, 1000 / 30);
    if (over()) break;
    lock.Unlock();
    whileWaiting();
    lock.Lock();
  }
  awaited_.store(SIZE_MAX);
  if (!done()) throw std::bad_alloc();
  GroupOutcome& slot = finished_[k % lookAhead_];
  std::swap(outcome, slot);
  GroupOutcome dropped;  // freed once the lock is let go
  if (slot.classOf.capacity() > kMostMembersKept) std::swap(dropped, slot);
  filesAhead_ -= FilesOf(k);
  taken_ = std::max(taken_, k + 1);
  // The workers are woken once half of what they may finish ahead is taken, so that
  // each claims groups enough to be worth a wake-up: woken for every group taken, they
  // took one group each, one worker at a time.
  const bool wake = !wakePending_ && next_ < groups_.size() && next_ - taken_ <= lookAhead_ / 2 &&
                    filesAhead_ <= mostFilesAhead_ / 2;
  wakePending_ |= wake;
  lock.Unlock();
  if (wake) pool_.Wake(workers_.size());
}

}  // namespace twinspot
