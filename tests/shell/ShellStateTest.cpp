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

TEST(PlayRequestsTest, EachSlotKeepsWhoAskedUntilItsPlayEnds) {
  TShellState state;
  const rQueueOrigin phone{TQueuedBy::Device, "ab12"};
  ASSERT_TRUE(state.QueuePlayRequest(10001, {}, phone));
  ASSERT_TRUE(state.QueuePlayRequest(10002));
  EXPECT_EQ(state.PlayRequestOrigin(0), phone);
  EXPECT_EQ(state.PlayRequestOrigin(1), (rQueueOrigin{TQueuedBy::Grid, {}}));
  state.EndPlayRequest(0);
  ASSERT_TRUE(state.QueuePlayRequest(10003, {}, {TQueuedBy::Handset, {}}));  // into the freed slot
  EXPECT_EQ(state.PlayRequestOrigin(0), (rQueueOrigin{TQueuedBy::Handset, {}}));
}

TEST(RemoveRequestsTest, AreTakenInOrderWakeTheHandsetThreadAndAreBounded) {
  TShellState state;
  state.HandsetWake.Clear();
  for (size_t i = 0; i < TShellState::kMostRemoveRequests; ++i) {
    ASSERT_TRUE(state.QueueRemoveRequest({int32_t(i), "ab12", {}}));
  }
  EXPECT_FALSE(state.QueueRemoveRequest({99, "ab12", {}}));
  EXPECT_TRUE(state.RemoveRequestsWaiting());
  pollfd p{state.HandsetWake.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  const std::vector<TShellState::rRemoveRequest> taken = state.TakeRemoveRequests();
  ASSERT_EQ(taken.size(), TShellState::kMostRemoveRequests);
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].Id, int32_t(i));
  }
  EXPECT_FALSE(state.RemoveRequestsWaiting());
  EXPECT_TRUE(state.QueueRemoveRequest({99, "ab12", {}}));
}

TEST(QueueOriginsTest, AddedIdsAreTheNewOnesInTheListsOrderAndKeepOnlyForgetsTheRest) {
  EXPECT_EQ(AddedIds({4, 5}, {4, 5, 9, 7}), (std::vector<int32_t>{9, 7}));
  EXPECT_EQ(AddedIds({4, 5}, {8}), (std::vector<int32_t>{8}));  // a play into a stopped player cleared the list
  TQueueOrigins origins;
  origins.Record({1, 2, 3}, {TQueuedBy::Idle, {}});
  origins.Record({3}, {TQueuedBy::Device, "cd"});
  origins.KeepOnly({2, 3});
  EXPECT_FALSE(origins.Find(1).has_value());
  EXPECT_EQ(origins.Find(2), (rQueueOrigin{TQueuedBy::Idle, {}}));
  EXPECT_EQ(origins.Find(3), (rQueueOrigin{TQueuedBy::Device, "cd"}));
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
