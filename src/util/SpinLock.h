#pragma once

#include <mutex>

namespace tunorra {

// Takes `m`, trying `spins` times before sleeping: for locks held a few steps at a time by a few threads, where a
// sleep and its wake-up cost more than the wait.
inline std::unique_lock<std::mutex> LockSoon(std::mutex& m, int spins) {
  for (int i = 0; i < spins; ++i) {
    if (m.try_lock()) {
      return std::unique_lock<std::mutex>(m, std::adopt_lock);
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(m);
}

// A mutex taken by LockSoon, for std::lock_guard and std::condition_variable_any.
template <int Spins>
class TSpinMutex {
 public:
  void lock() { LockSoon(Mutex_, Spins).release(); }
  void unlock() { Mutex_.unlock(); }
  bool try_lock() { return Mutex_.try_lock(); }

 private:
  std::mutex Mutex_;
};

}  // namespace tunorra
