#include "detect/group_settler.h"

#include <algorithm>

namespace twinspot {

namespace {

// Groups settled ahead of the pass, per worker: enough to keep every worker busy while
// the pass prints, little enough that memory stays small.
constexpr size_t kLookAheadPerWorker = 16;
// Files a worker takes up at a time.
constexpr size_t kFilesPerClaim = 64;

}  // namespace

GroupSettler::GroupSettler(VerifiedFolders& folders, std::vector<Group> groups, const ComparisonMeans& means)
    : groups_(std::move(groups)),
      settled_(groups_.size()),
      done_(new std::atomic<bool>[groups_.size()]()),
      pool_(means.Pool),
      tryWork_([this] { return TryWork(); }),
      source_(tryWork_) {
  const bool shared = folders.HoldAll();
  const DescriptorBudget& budget = means.Budget;
  const unsigned workers = budget.Workers(std::max(pool_.Threads(), 1u));
  lookAhead_ = kLookAheadPerWorker * workers;
  spinner_ = Spinner(pool_.Threads() + 1);  // the threads and the pass
  // The files are shared out among the workers; a group too large to be held open, or a
  // few large files, are worked on by the other threads too, out of the worker's share.
  const size_t files = budget.ComparisonFiles() / workers;
  if (!shared) folders.CloseAll();
  for (unsigned k = 0; k < workers; ++k) {
    auto worker = std::make_unique<Worker>(
        Worker{std::nullopt, &folders, ContentClassifier(files, ContentClassifier::kMostBlocksHeld, &pool_, &means.Turns), {}});
    if (!shared) {
      worker->ownFolders.emplace(folders.Another(budget.FoldersPerWorker(workers)));
      worker->folders = &*worker->ownFolders;
    }
    workers_.push_back(std::move(worker));
  }
  {
    MutexLock lock(mutex_);
    for (const std::unique_ptr<Worker>& worker : workers_) free_.push_back(worker.get());
  }
  pool_.Offer(source_, false);
  pool_.Wake(workers);
}

GroupSettler::~GroupSettler() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  pool_.Withdraw(source_);
}

void GroupSettler::Claim(size_t& first, size_t& end) {
  first = end = next_;
  size_t files = 0;
  const size_t limit = std::min(groups_.size(), taken_ + lookAhead_);
  // A few small groups at a time; the group the pass waits for is never held back.
  while (end < limit && files < kFilesPerClaim && (end == first || end != awaited_)) files += groups_[end++].files.size();
  next_ = end;
}

bool GroupSettler::TryWork() {
  Worker* worker = nullptr;
  size_t first = 0, end = 0;
  {
    MutexLock lock(mutex_);
    if (stopping_ || free_.empty() || next_ >= groups_.size() || next_ >= taken_ + lookAhead_) return false;
    worker = free_.back();
    free_.pop_back();
    Claim(first, end);
  }
  std::vector<SettledGroup>& outcomes = worker->outcomes;
  outcomes.resize(end - first);
  for (size_t k = first; k < end; ++k)
    worker->classifier.Classify(*worker->folders, groups_[k].files, groups_[k].size, outcomes[k - first].classOf,
                                outcomes[k - first].errors);
  bool awaited = false;
  {
    MutexLock lock(mutex_);
    for (size_t k = first; k < end; ++k) {
      settled_[k] = std::move(outcomes[k - first]);
      done_[k].store(true, std::memory_order_release);
      awaited |= k == awaited_;
    }
    free_.push_back(worker);
  }
  if (awaited) groupSettled_.NotifyOne();
  return true;
}

SettledGroup GroupSettler::Take(size_t k, const std::function<void()>& whileWaiting) {
  auto done = [&] { return done_[k].load(std::memory_order_acquire); };
  spinner_.Until(done);
  MutexLock lock(mutex_);
  awaited_ = k;
  while (!done()) {
    groupSettled_.WaitFor(mutex_, 1000 / 30);
    if (done()) break;
    lock.Unlock();
    whileWaiting();
    lock.Lock();
  }
  awaited_ = SIZE_MAX;
  SettledGroup outcome = std::move(settled_[k]);
  const bool roomMade = next_ >= taken_ + lookAhead_ && next_ < groups_.size();
  taken_ = std::max(taken_, k + 1);
  lock.Unlock();
  if (roomMade) pool_.Wake(1);
  return outcome;
}

}  // namespace twinspot
