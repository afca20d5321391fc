#include "detect/group_settler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace twinspot {

namespace {

// Groups settled ahead of the pass, per worker: enough to keep every worker busy while
// the pass prints, little enough that memory stays small.
constexpr size_t kLookAheadPerWorker = 16;
// Beyond this many workers the machine's memory bandwidth and the disk, not the
// processors, bound the comparison (measured on the mixed and big trees).
constexpr unsigned kMostThreads = 8;
// Files a worker takes up at a time.
constexpr size_t kFilesPerClaim = 64;

}  // namespace

GroupSettler::GroupSettler(VerifiedFolders& folders, std::vector<Group> groups, unsigned threads)
    : groups_(std::move(groups)),
      settled_(groups_.size()),
      done_(new std::atomic<bool>[groups_.size()]()),
      lookAhead_(0) {
  // The files one classifier would hold open are shared out among the workers, at least
  // two each: under a low descriptor limit there are fewer workers, never more files.
  const size_t files = ContentClassifier::DefaultOpenFiles();
  threads = unsigned(std::clamp<size_t>(threads, 1, std::max<size_t>(files / 2, 1)));
  lookAhead_ = kLookAheadPerWorker * threads;
  spinner_ = Spinner(threads + 1);  // the workers and the pass
  roomFor_ = std::min(groups_.size(), lookAhead_);
  const bool shared = folders.HoldAll();
  for (unsigned k = 0; k < threads; ++k) {
    auto worker = std::make_unique<Worker>(Worker{std::nullopt, &folders, ContentClassifier(files / threads)});
    // A group too large to be held open is hashed a file at a time: with the folders
    // shared, the other workers' share of the processors helps. One file each, out of
    // this worker's share.
    if (shared) worker->classifier.SetHelpers(unsigned(std::min<size_t>(threads - 1, files / threads - 1)));
    if (!shared) {
      worker->ownFolders.emplace(folders.Another(std::max<size_t>(OpenFolderBudget() / threads, 1)));
      worker->folders = &*worker->ownFolders;
    }
    workers_.push_back(std::move(worker));
  }
  for (const std::unique_ptr<Worker>& worker : workers_) threads_.emplace_back(&GroupSettler::Work, this, std::ref(*worker));
}

GroupSettler::~GroupSettler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool GroupSettler::Claim(size_t& first, size_t& end) {
  auto workable = [&] { return stopping_ || (next_ < groups_.size() && next_ < taken_ + lookAhead_); };
  std::unique_lock<std::mutex> lock(mutex_);
  if (!workable()) {
    lock.unlock();
    spinner_.Until([&] { return roomFor_.load(std::memory_order_relaxed) != claimedUpTo_.load(std::memory_order_relaxed); });
    lock.lock();
  }
  workAvailable_.wait(lock, workable);
  if (stopping_) return false;
  first = end = next_;
  size_t files = 0;
  const size_t limit = std::min(groups_.size(), taken_ + lookAhead_);
  // A few small groups at a time; the group the pass waits for is never held back.
  while (end < limit && files < kFilesPerClaim && (end == first || end != awaited_)) files += groups_[end++].files.size();
  next_ = end;
  claimedUpTo_.store(next_, std::memory_order_relaxed);
  return true;
}

void GroupSettler::Work(Worker& worker) {
  std::vector<SettledGroup> outcomes;
  size_t first = 0, end = 0;
  while (Claim(first, end)) {
    outcomes.resize(end - first);
    for (size_t k = first; k < end; ++k)
      worker.classifier.Classify(*worker.folders, groups_[k].files, groups_[k].size, outcomes[k - first].classOf,
                                 outcomes[k - first].errors);
    bool awaited = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t k = first; k < end; ++k) {
        settled_[k] = std::move(outcomes[k - first]);
        done_[k].store(true, std::memory_order_release);
        awaited |= k == awaited_;
      }
    }
    if (awaited) groupSettled_.notify_one();
  }
}

SettledGroup GroupSettler::Take(size_t k, const std::function<void()>& whileWaiting) {
  auto done = [&] { return done_[k].load(std::memory_order_acquire); };
  spinner_.Until(done);
  std::unique_lock<std::mutex> lock(mutex_);
  awaited_ = k;
  while (!done()) {
    groupSettled_.wait_for(lock, std::chrono::milliseconds(1000 / 30));
    if (done()) break;
    lock.unlock();
    whileWaiting();
    lock.lock();
  }
  awaited_ = SIZE_MAX;
  SettledGroup outcome = std::move(settled_[k]);
  const bool roomMade = next_ >= taken_ + lookAhead_ && next_ < groups_.size();
  taken_ = std::max(taken_, k + 1);
  roomFor_.store(std::min(groups_.size(), taken_ + lookAhead_), std::memory_order_relaxed);
  lock.unlock();
  if (roomMade) workAvailable_.notify_one();
  return outcome;
}

unsigned ComparisonThreads(const char* setting, bool rotational) {
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const long wanted = std::strtol(setting, &end, 10);
    if (*end == '\0' && wanted >= 1) return unsigned(std::min<long>(wanted, 256));
  }
  // Seeks between files would cost a spinning disk more than a full queue gains.
  if (rotational) return 1;
  return std::clamp(platform::ProcessorCount(), 1u, kMostThreads);
}

}  // namespace twinspot
