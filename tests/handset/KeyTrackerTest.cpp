#include "handset/KeyTracker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "handset/KeyDispatcher.h"  // kPowerCount

namespace tunorra {
namespace {

using TEvents = std::vector<rTrackedKey>;

}  // namespace

static void PrintTo(const rTrackedKey& key, std::ostream* os) {
  *os << "(" << int(key.Code) << ", " << key.Count << ")";
}

namespace {

constexpr uint8_t kDigit1 = 0x82;
constexpr uint8_t kPower = 0xF0;
constexpr uint8_t kStop = 0x70;
constexpr int kKeyboard = 0;  // reports its releases
constexpr int kLirc = 1;      // does not

struct rStep {
  int64_t At;
  int Source;
  rKeyInput Input;
};

// Feeds the inputs at their times, with a tick every 25 ms as the cycle gives, and collects the events.
TEvents Feed(const std::vector<rStep>& steps, int64_t until, std::vector<int64_t>* times = nullptr) {
  TKeyTracker tracker;
  TEvents events;
  size_t next = 0;
  for (int64_t now = 0; now <= until; now += 1) {
    while (next < steps.size() && steps[next].At == now) {
      const rStep& s = steps[next++];
      tracker.Input(s.Source, s.Source == kKeyboard, s.Input, now, events);
    }
    if (now % 25 == 0) {
      tracker.Tick(now, events);
    }
    if (times != nullptr) {
      times->resize(events.size(), now);
    }
  }
  return events;
}

// The time at which a held Power key reaches the count Power acts on, for a source repeating every `period`
// ms after `delay` ms.
int64_t PowerTime(int source, int64_t delay, int64_t period) {
  std::vector<rStep> steps{{0, source, {kPower, kaPress}}};
  for (int64_t t = delay; t < 10000; t += period) {
    steps.push_back({t, source, {kPower, kaRepeat}});
  }
  std::vector<int64_t> times;
  const TEvents events = Feed(steps, 10000, &times);
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].Count > kPowerCount) {
      return times[i];
    }
  }
  return -1;
}

TEST(KeyTrackerTest, PowerTakesAboutFourSecondsFromEverySourceAsFromTheReceiver) {
  // The receiver: the 37th frame of a hold that repeats every 110 ms.
  const int64_t receiver = 36 * 110;
  const struct {
    const char* Title;
    int Source;
    int64_t Delay;
    int64_t Period;
  } cases[] = {
      {"keyboard auto-repeat, 33 ms after 500 ms", kKeyboard, 500, 33},
      {"X auto-repeat, 40 ms after 660 ms", kKeyboard, 660, 40},
      {"LIRC, infra-red repeats every 108 ms", kLirc, 108, 108},
      {"remote-control core, 125 ms after 500 ms", kKeyboard, 500, 125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    const int64_t t = PowerTime(c.Source, c.Delay, c.Period);
    EXPECT_GT(t, receiver * 8 / 10);
    EXPECT_LT(t, receiver * 13 / 10);
  }
}

TEST(KeyTrackerTest, APressGivesCountOneRepeatsStepAtTheHandsetsPaceAndTheReleaseGivesZero) {
  std::vector<rStep> steps{{0, kKeyboard, {kStop, kaPress}}};
  for (int64_t t = 500; t <= 740; t += 33) {  // 500, 533 ... 731: steps at 500, 632, 731
    steps.push_back({t, kKeyboard, {kStop, kaRepeat}});
  }
  steps.push_back({800, kKeyboard, {kStop, kaRelease}});
  EXPECT_EQ(Feed(steps, 1000), (TEvents{{kStop, 1}, {kStop, 2}, {kStop, 3}, {kStop, 4}, {kStop, 0}}));

  // A tap: press and release alone.
  EXPECT_EQ(Feed({{0, kKeyboard, {kDigit1, kaPress}}, {80, kKeyboard, {kDigit1, kaRelease}}}, 1000),
            (TEvents{{kDigit1, 1}, {kDigit1, 0}}));
}

TEST(KeyTrackerTest, ASourceWithoutReleasesIsReleasedBySilenceAndALongPressNeverTypesADigitTwice) {
  // LIRC: 00, then repeats with a gap of 400 ms in the middle of the hold (a slow receiver, a busy daemon).
  std::vector<rStep> steps{{0, kLirc, {kDigit1, kaPress}}, {108, kLirc, {kDigit1, kaRepeat}}};
  for (int64_t t = 600; t <= 1000; t += 108) {
    steps.push_back({t, kLirc, {kDigit1, kaRepeat}});
  }
  const TEvents events = Feed(steps, 2000);
  int ones = 0;
  int releases = 0;
  for (const rTrackedKey& e : events) {
    ones += e.Count == 1 ? 1 : 0;
    releases += e.Count == 0 ? 1 : 0;
  }
  EXPECT_EQ(ones, 1);
  EXPECT_EQ(releases, 2);  // after the gap and after the end
  EXPECT_EQ(events.back(), (rTrackedKey{kDigit1, 0}));

  // Two presses in a row, each starting with LIRC's repeat 0, are two digits even within the release limit.
  EXPECT_EQ(Feed({{0, kLirc, {kDigit1, kaPress}}, {120, kLirc, {kDigit1, kaPress}}}, 1000),
            (TEvents{{kDigit1, 1}, {kDigit1, 0}, {kDigit1, 1}, {kDigit1, 0}}));

  // A source with releases of its own is not released by silence: a keyboard's delay before auto-repeat.
  EXPECT_EQ(Feed({{0, kKeyboard, {kDigit1, kaPress}}, {600, kKeyboard, {kDigit1, kaRelease}}}, 1000),
            (TEvents{{kDigit1, 1}, {kDigit1, 0}}));
}

TEST(KeyTrackerTest, TheSameKeyFromASecondSourceIsTheSamePressAndAnotherKeyEndsTheHoldWithoutARelease) {
  EXPECT_EQ(Feed({{0, kKeyboard, {kDigit1, kaPress}},
                  {2, kLirc, {kDigit1, kaPress}},
                  {500, kLirc, {kDigit1, kaRepeat}},
                  {600, kKeyboard, {kDigit1, kaRelease}}},
                 1000),
            (TEvents{{kDigit1, 1}, {kDigit1, 0}}));
  EXPECT_EQ(Feed({{0, kKeyboard, {kDigit1, kaPress}},
                  {50, kKeyboard, {kStop, kaPress}},
                  {90, kKeyboard, {kDigit1, kaRelease}},
                  {100, kKeyboard, {kStop, kaRelease}}},
                 1000),
            (TEvents{{kDigit1, 1}, {kStop, 1}, {kStop, 0}}));
  // A repeat whose press was not seen (a device opened while the key was down) starts a press.
  EXPECT_EQ(Feed({{0, kKeyboard, {kStop, kaRepeat}}, {10, kKeyboard, {kStop, kaRelease}}}, 100),
            (TEvents{{kStop, 1}, {kStop, 0}}));
}

}  // namespace
}  // namespace tunorra
