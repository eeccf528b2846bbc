#include "handset/HandsetClock.h"

#include <gtest/gtest.h>

#include "handset/KeyDispatcher.h"

namespace tunorra {
namespace {

TEST(HandsetClockTest, NowMSecsLiesFarPastAStoredZero) {
  const int64_t now = NowMSecs();
  EXPECT_GE(now, kNowMSecsBase);
  EXPECT_GT(now, 0 + kOverrideMs);  // a window never opened counts as closed long ago
}

TEST(HandsetClockTest, TheSteadyClockSleepsAtLeastAsLongAsAsked) {
  THandsetClock& clock = SteadyHandsetClock();
  const int64_t before = clock.NowMSecs();
  clock.Sleep(30);
  EXPECT_GE(clock.NowMSecs() - before, 30);
  EXPECT_LE(clock.NowMSecs() - NowMSecs(), 0);
}

}  // namespace
}  // namespace tunorra
