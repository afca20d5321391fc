// Waiting a moment without sleeping. A thread put to sleep takes long to wake on some
// machines (a virtual one may take a millisecond, measured here), longer than the work
// it waits for often takes: so a wait spins for a while before it sleeps.
#pragma once

#include <chrono>

namespace twinspot {

inline constexpr auto kSpinTime = std::chrono::microseconds(500);

inline void PauseSpinning() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpinTime is over; whether ready() held.
template <class Ready>
bool SpinUntil(Ready ready) {
  const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned spins = 1;; ++spins) {
    if (ready()) return true;
    PauseSpinning();
    if (spins % 256 == 0 && std::chrono::steady_clock::now() > giveUp) return false;
  }
}

}  // namespace twinspot
