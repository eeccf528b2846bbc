#include "util/Clock.h"

#include <gtest/gtest.h>

namespace tunorra {
namespace {

TEST(ClockTest, NowMSecsLiesFarPastAStoredZero) {
  const int64_t now = NowMSecs();
  EXPECT_GE(now, kNowMSecsBase);
  EXPECT_GT(now, int64_t(365) * 86'400'000);  // so a stored 0 lies more than a year past
}

TEST(ClockTest, TheSteadyClockSleepsAtLeastAsLongAsAsked) {
  TMonotonicClock& clock = SteadyClock();
  const int64_t before = clock.NowMSecs();
  clock.Sleep(30);
  EXPECT_GE(clock.NowMSecs() - before, 30);
  EXPECT_LE(clock.NowMSecs() - NowMSecs(), 0);
}

}  // namespace
}  // namespace tunorra
