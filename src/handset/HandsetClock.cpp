#include "handset/HandsetClock.h"

#include <poll.h>

#include <chrono>
#include <thread>

namespace tunorra {
namespace {

class TSteadyHandsetClock final : public THandsetClock {
 public:
  int64_t NowMSecs() override { return tunorra::NowMSecs(); }
  void Sleep(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Wait(const std::vector<int>& fds, int32_t ms) override {
    if (fds.empty()) {
      if (ms > 0) {
        Sleep(ms);
      }
      return;
    }
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) {
      polled.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    }
    // An interrupted wait ends the cycle's wait early, which only means an early cycle.
    (void)::poll(polled.data(), nfds_t(polled.size()), ms);
  }
};

}  // namespace

int64_t NowMSecs() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  return kNowMSecsBase + std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
}

THandsetClock& SteadyHandsetClock() {
  static TSteadyHandsetClock clock;
  return clock;
}

}  // namespace tunorra
