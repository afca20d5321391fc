// For telling whether two threads are ever in one kind of call at once.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace twinspot::testing {

// Waits in the calls of one kind until a second thread is in one too, for a while, once:
// tells whether two ever ran at once.
class Meeting {
 public:
  explicit Meeting(std::chrono::milliseconds patience) : patience_(patience) {}
  void In() {
    const int inside = inside_.fetch_add(1) + 1;
    if (inside >= 2) met_ = true;
    if (!waited_.exchange(true)) {
      const auto end = std::chrono::steady_clock::now() + patience_;
      while (!met_ && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    }
    inside_.fetch_sub(1);
  }
  bool Met() const { return met_; }

 private:
  const std::chrono::milliseconds patience_;
  std::atomic<int> inside_{0};
  std::atomic<bool> met_{false}, waited_{false};
};

}  // namespace twinspot::testing
