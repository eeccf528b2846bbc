#pragma once

#include <cstdint>
#include <vector>

namespace tunorra {

// NowMSecs is a count of milliseconds that starts far from zero, so that a stored time of 0 always lies long past:
// 693,594 days of 86,400,000 ms.
inline constexpr int64_t kNowMSecsBase = 59'926'521'600'000;

// The steady clock in milliseconds plus kNowMSecsBase. It never falls back (not at midnight, not when the
// local clock is set), so the key release, the digit entry and the override window always run out after their
// elapsed time. Any thread.
int64_t NowMSecs();

// The time the handset thread runs by: its NowMSecs readings and the pause between two cycles. Tests give one
// whose time moves only when they move it; such a clock's Wait is its Sleep.
//
// Threads: used by the handset thread alone (a test may read it after the thread has ended).
class THandsetClock {
 public:
  virtual ~THandsetClock() = default;
  virtual int64_t NowMSecs() = 0;
  virtual void Sleep(int32_t ms) = 0;
  // Waits until one of `fds` is readable (or hung up) or `ms` have passed, whichever comes first, and gives in
  // `ready` the descriptors that have something. A clock without descriptors sleeps and calls every one ready.
  virtual void Wait(const std::vector<int>& fds, int32_t ms, std::vector<int>& ready) {
    Sleep(ms);
    ready = fds;
  }
};

// NowMSecs(), a real sleep and a wait with poll(). One instance serves every thread.
THandsetClock& SteadyHandsetClock();

}  // namespace tunorra
