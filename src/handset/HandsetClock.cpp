#include "handset/HandsetClock.h"

#include <chrono>
#include <thread>

namespace tunorra {
namespace {

class TSteadyHandsetClock final : public THandsetClock {
 public:
  int64_t NowMSecs() override { return tunorra::NowMSecs(); }
  void Sleep(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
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
