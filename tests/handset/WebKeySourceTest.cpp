#include "handset/WebKeySource.h"

#include <gtest/gtest.h>

#include <vector>

#include "handset/KeyTracker.h"

namespace tunorra {
namespace {

constexpr uint8_t kPlay = 0xB0;
constexpr uint8_t kPower = 0xF0;
constexpr uint8_t kSeven = 0xE2;

// The source and the tracker as the handset thread drives them: one Read per 25 ms cycle.
class WebKeySourceTest : public ::testing::Test {
 protected:
  std::vector<rTrackedKey> RunUntil(int64_t until) {
    std::vector<rTrackedKey> events;
    for (; Now_ <= until; Now_ += 25) {
      Cycle(events);
    }
    return events;
  }
  void Cycle(std::vector<rTrackedKey>& events) {
    std::vector<rKeyInput> inputs;
    Source_.Read(Now_, inputs);
    for (const rKeyInput& input : inputs) {
      Tracker_.Input(0, Source_.ReportsRelease(), input, Now_, events);
    }
    Tracker_.Tick(Now_, events);
  }

  TKeyInbox Inbox_;
  TWebKeySource Source_{Inbox_};
  TKeyTracker Tracker_;
  int64_t Now_ = 1000;
};

TEST_F(WebKeySourceTest, ATapIsOnePressAndItsRelease) {
  Inbox_.Post({kSeven, kaPress});
  Inbox_.Post({kSeven, kaRelease});
  EXPECT_EQ(RunUntil(2000), (std::vector<rTrackedKey>{{kSeven, 1}, {kSeven, 0}}));
  EXPECT_FALSE(Source_.Due(Now_));
  EXPECT_EQ(Source_.DueAt(Now_), kNeverDue);
}

TEST_F(WebKeySourceTest, AHeldKeyRepeatsAtTheHandsetsPaceUntilItsRelease) {
  Inbox_.Post({kPlay, kaPress});
  std::vector<rTrackedKey> events = RunUntil(1000 + 550);
  EXPECT_TRUE(Source_.Due(Now_ + TWebKeySource::kWebRepeatMs));
  Inbox_.Post({kPlay, kaRelease});
  const std::vector<rTrackedKey> after = RunUntil(Now_ + 100);
  events.insert(events.end(), after.begin(), after.end());
  // 550 ms of hold at 110 ms: the press and five repeats, then the release.
  EXPECT_EQ(events, (std::vector<rTrackedKey>{
                        {kPlay, 1}, {kPlay, 2}, {kPlay, 3}, {kPlay, 4}, {kPlay, 5}, {kPlay, 6}, {kPlay, 0}}));
}

TEST_F(WebKeySourceTest, PowerHeldWithKeepAlivesReachesTheHandsetsHoldCount) {
  Inbox_.Post({kPower, kaPress});
  std::vector<rTrackedKey> events;
  for (int64_t t = 1000; t <= 1000 + 4200; t += 25) {
    if ((t - 1000) % 300 == 0 && t > 1000) {
      Inbox_.Post({kPower, kaRepeat});  // the page's keep-alive every 300 ms
    }
    Now_ = t;
    Cycle(events);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_GE(events.back().Count, 36);  // the count a held Power acts on
  EXPECT_EQ(events.back().Code, kPower);
}

TEST_F(WebKeySourceTest, AHoldWithoutKeepAlivesEndsByItself) {
  Inbox_.Post({kPlay, kaPress});
  const std::vector<rTrackedKey> events = RunUntil(1000 + TWebKeySource::kWebHoldLapseMs + 200);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (rTrackedKey{kPlay, 0}));
  EXPECT_LE(events[events.size() - 2].Count, 11);  // no repeat after the lapse
  EXPECT_EQ(Source_.DueAt(Now_), kNeverDue);
}

TEST_F(WebKeySourceTest, AKeepAliveWhosePressWentMissingHoldsTheKey) {
  Inbox_.Post({kPlay, kaRepeat});
  const std::vector<rTrackedKey> events = RunUntil(1100);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (rTrackedKey{kPlay, 1}));
}

TEST_F(WebKeySourceTest, AReleaseOfAKeyNotHeldIsIgnored) {
  Inbox_.Post({kPlay, kaRelease});
  EXPECT_TRUE(RunUntil(1200).empty());
}

}  // namespace
}  // namespace tunorra
