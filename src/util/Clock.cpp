#include "util/Clock.h"

#include <poll.h>

#include <chrono>
#include <thread>

namespace tunorra {
namespace {

class TSteadyClock final : public TMonotonicClock {
 public:
  int64_t NowMSecs() override { return tunorra::NowMSecs(); }
  void Sleep(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Wait(const std::vector<int>& fds, int32_t ms, std::vector<int>& ready) override {
    ready.clear();
    if (fds.empty()) {
      if (ms > 0) {
        Sleep(ms);
      }
      return;
    }
    Polled_.clear();
    for (int fd : fds) {
      Polled_.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    }
    // An interrupted wait ends the cycle's wait early, which only means an early cycle.
    if (::poll(Polled_.data(), nfds_t(Polled_.size()), ms) > 0) {
      for (const pollfd& p : Polled_) {
        if (p.revents != 0) {
          ready.push_back(p.fd);
        }
      }
    }
  }

 private:
  // Only the handset thread waits: one thread per clock in use.
  static thread_local std::vector<pollfd> Polled_;
};

thread_local std::vector<pollfd> TSteadyClock::Polled_;

}  // namespace

int64_t NowMSecs() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  return kNowMSecsBase + std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
}

TMonotonicClock& SteadyClock() {
  static TSteadyClock clock;
  return clock;
}

}  // namespace tunorra
