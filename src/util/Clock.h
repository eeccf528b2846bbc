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

// The time the handset thread and a play run by: NowMSecs readings, the pauses, and the handset thread's wait
// between two cycles. Tests give one whose time moves only when they move it; such a clock's Wait is its Sleep.
//
// Threads: the steady clock serves every thread; a test's clock is used by one thread at a time (a test may read
// it after that thread has ended).
class TMonotonicClock {
 public:
  virtual ~TMonotonicClock() = default;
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
TMonotonicClock& SteadyClock();

}  // namespace tunorra
