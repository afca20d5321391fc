// Waiting a moment without sleeping. A thread put to sleep takes long to wake on some
// machines (a virtual one may take a millisecond, measured here), longer than the work
// it waits for often takes: so a wait spins for a while before it sleeps.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace twinspot {

// Spins only where every thread at work has a processor of its own, and only while no
// thread of the machine waits for a processor: where they share them, a spinning thread
// takes the time of the very thread it waits for (mixed-1 on two processors with eight
// threads: 0.14 s without spinning, 0.23 s with; on fifteen: 0.072 s without, 0.066 s
// with, and mixed-5 0.55 s against 0.46 s), and on a machine busy with other work it
// takes theirs and is put aside in turn.
class Spinner {
 public:
  static constexpr auto kSpinTime = std::chrono::microseconds(500);

  // One that never spins.
  Spinner() = default;
  Spinner(platform::Env& machine, unsigned threadsAtWork)
      : machine_(&machine), pays_(threadsAtWork <= machine.ProcessorCount()) {}

  // Spins until ready() or kSpinTime is over, where that pays; whether ready() held.
  template <class Ready>
  bool Until(Ready ready) const {
    if (!pays_ || !machine_->ProcessorsIdle()) return ready();
    const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spins = 1;; ++spins) {
      if (ready()) return true;
      Pause();
      if (spins % 256 == 0 && (std::chrono::steady_clock::now() > giveUp || !machine_->ProcessorsIdle())) return ready();
    }
  }

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  platform::Env* machine_ = nullptr;
  bool pays_ = false;
};

}  // namespace twinspot
