#include "shell/ShellState.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

namespace tunorra {
namespace {

TEST(RunSettingsTest, EachBitChangesAloneAndPositionsWrapAtThirtyTwo) {
  struct rCase {
    uint8_t Bit;
    uint32_t Mask;
  };
  const rCase cases[] = {{0, 1u},  {11, 0x800u}, {12, 0x1000u},     {31, 0x80000000u},
                         {32, 1u}, {43, 0x800u}, {255, 0x80000000u}};
  for (uint32_t start : {0u, 0x0FFFF7FFu, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
    for (const rCase& c : cases) {
      TShellState state;
      state.RunSettings = int32_t(start);
      state.SetRunSetting(c.Bit);
      EXPECT_EQ(uint32_t(state.RunSettings.load()), start | c.Mask) << int(c.Bit);
      EXPECT_TRUE(state.RunSettingOn(c.Bit));
      state.ClearRunSetting(c.Bit);
      EXPECT_EQ(uint32_t(state.RunSettings.load()), start & ~c.Mask) << int(c.Bit);
      EXPECT_FALSE(state.RunSettingOn(c.Bit));
    }
  }
}

TEST(PlayRequestsTest, FillsTheFirstFreeSlotAndDropsAFourth) {
  TShellState state;
  EXPECT_TRUE(state.QueuePlayRequest(10001));
  EXPECT_TRUE(state.QueuePlayRequest(10002));
  EXPECT_TRUE(state.QueuePlayRequest(10100));
  EXPECT_FALSE(state.QueuePlayRequest(10003));
  EXPECT_EQ(state.PlayRequests[0], 10001);
  EXPECT_EQ(state.PlayRequests[1], 10002);
  EXPECT_EQ(state.PlayRequests[2], 10100);

  state.PlayRequests[1] = 0;  // served by the handset thread
  EXPECT_TRUE(state.QueuePlayRequest(10004));
  EXPECT_EQ(state.PlayRequests[1], 10004);
}

TEST(PlayRequestsTest, AQueuedRequestWakesTheHandsetThreadAndADroppedOneDoesNot) {
  TShellState state;
  ASSERT_GE(state.HandsetWake.Fd(), 0);
  const auto awake = [&] {
    pollfd p{.fd = state.HandsetWake.Fd(), .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(awake());
  EXPECT_TRUE(state.QueuePlayRequest(10001));
  EXPECT_TRUE(state.QueuePlayRequest(10002));
  EXPECT_TRUE(awake());
  state.HandsetWake.Clear();  // one clear takes every signal given before it
  EXPECT_FALSE(awake());
  EXPECT_TRUE(state.QueuePlayRequest(10003));
  state.HandsetWake.Clear();
  EXPECT_FALSE(state.QueuePlayRequest(10004));  // all slots full: nothing new to serve
  EXPECT_FALSE(awake());
}

TEST(PlayRequestsTest, EveryQueuedReferenceIsServedOnceWhileAnotherThreadServes) {
  TShellState state;
  constexpr int kRequests = 20000;
  std::atomic<bool> done{false};
  std::vector<int> served(kRequests + 1, 0);
  std::thread handset([&] {
    while (!done.load() || state.PlayRequests[0] || state.PlayRequests[1] || state.PlayRequests[2]) {
      for (auto& slot : state.PlayRequests) {
        const int32_t ref = slot.load();
        if (ref != 0) {
          ++served[ref];
          slot.store(0);
        }
      }
    }
  });
  for (int ref = 1; ref <= kRequests; ++ref) {
    while (!state.QueuePlayRequest(ref)) {
      std::this_thread::yield();
    }
  }
  done = true;
  handset.join();
  for (int ref = 1; ref <= kRequests; ++ref) {
    ASSERT_EQ(served[ref], 1) << ref;
  }
}

}  // namespace
}  // namespace tunorra
