#include "shell/StatusLine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tunorra {
namespace {

class TFakePanels : public TStatusPanels {
 public:
  void ShowPanelText(int32_t panel, const std::string& text) override {
    Shown[panel] = text;
    Writes[panel].push_back(text);
  }
  int32_t EntryCount() override { return Count; }

  std::string Shown[2];
  std::vector<std::string> Writes[2];
  int32_t Count = 0;
};

const std::string kCount7 = "Total Album & Track Entries = 7";

class StatusLineTest : public ::testing::Test {
 protected:
  // What panel `panel` shows after each of `ticks` ticks.
  std::vector<std::string> Run(int32_t panel, int ticks) {
    std::vector<std::string> seen;
    for (int i = 0; i < ticks; ++i) {
      Status.Tick(Panels);
      seen.push_back(Panels.Shown[panel]);
    }
    return seen;
  }

  TStatusLine Status;
  TFakePanels Panels;
};

TEST_F(StatusLineTest, FirstTickShowsTheIdleTextsUnlessATextIsPending) {
  Panels.Count = 7;
  Status.Tick(Panels);
  EXPECT_EQ(Panels.Shown[0], kCount7);
  EXPECT_EQ(Panels.Shown[1], "Ready");
  EXPECT_EQ(Status.IdleCount(), 1);

  TStatusLine other;
  TFakePanels panels;
  other.SetStatus(0, "Path : /music/", 40);
  other.Tick(panels);
  EXPECT_EQ(panels.Shown[0], "Path : /music/");
  EXPECT_EQ(panels.Shown[1], "Ready");
  EXPECT_EQ(other.IdleCount(), 0);
}

TEST_F(StatusLineTest, APositiveDurationShowsForThatManyTicksAndZeroMeansFifteen) {
  Panels.Count = 7;
  Status.Tick(Panels);  // idle, resting
  for (int32_t duration : {1, 2, 15, 40, 0}) {
    const int32_t ticks = duration == 0 ? 15 : duration;
    Status.SetStatus(0, "text " + std::to_string(duration), duration);
    const std::vector<std::string> seen = Run(0, ticks + 2);
    for (int32_t i = 0; i < ticks; ++i) {
      EXPECT_EQ(seen[size_t(i)], "text " + std::to_string(duration)) << "duration " << duration << " tick " << i;
    }
    EXPECT_EQ(seen[size_t(ticks)], kCount7) << "duration " << duration;
    EXPECT_EQ(seen[size_t(ticks) + 1], kCount7);
  }
  EXPECT_EQ(Status.Slot(0).Duration, 15);  // a 0 was turned into 15 in the slot
}

TEST_F(StatusLineTest, ANegativeDurationStaysUntilTheNextTextAndNoIdleTextFollowsIt) {
  Status.SetStatus(0, "Opening Remote Handset On COM1", -1);
  std::vector<std::string> seen = Run(0, 300);
  for (const std::string& s : seen) {
    ASSERT_EQ(s, "Opening Remote Handset On COM1");
  }
  Status.SetStatus(0, "Remote Handset On COM1", 100);
  seen = Run(0, 101);
  EXPECT_EQ(seen[0], "Remote Handset On COM1");
  EXPECT_EQ(seen[99], "Remote Handset On COM1");
  EXPECT_EQ(seen[100], "Total Album & Track Entries = 0");
  EXPECT_EQ(Status.IdleCount(), 1);
}

TEST_F(StatusLineTest, AnEmptyTextForOneTickBlanksThePanelAndTheIdleTextAdvancesTheCount) {
  Panels.Count = 7;
  Status.Tick(Panels);
  Status.SetStatus(0, "", 1);
  const std::vector<std::string> seen = Run(0, 2);
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], kCount7);
  EXPECT_EQ(Status.IdleCount(), 2);
}

TEST_F(StatusLineTest, ATextPostedWhilePendingReplacesItUnseenAndOneOnScreenIsReplacedAtTheNextTick) {
  Status.Tick(Panels);
  Status.SetStatus(1, "Play", 15);
  Status.SetStatus(1, "Stop", 15);
  Status.Tick(Panels);
  EXPECT_EQ(Panels.Writes[1], (std::vector<std::string>{"Ready", "Stop"}));

  Run(1, 5);  // "Stop" has 10 ticks left
  Status.SetStatus(1, "Pause", 3);
  EXPECT_EQ(Panels.Shown[1], "Stop");  // only a tick shows it
  const std::vector<std::string> seen = Run(1, 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"Pause", "Pause", "Pause", "Ready"}));
}

TEST_F(StatusLineTest, EveryTenthIdleRefreshOfPanelZeroIsTheCreditLine) {
  Panels.Count = 7;
  for (int refresh = 1; refresh <= 30; ++refresh) {
    Status.SetStatus(0, "x", 1);
    Status.Tick(Panels);  // shows "x" for one tick
    Status.Tick(Panels);  // then one idle refresh
  }
  ASSERT_EQ(Status.IdleCount(), 30);
  std::vector<std::string> idle;
  for (const std::string& s : Panels.Writes[0]) {
    if (s != "x") {
      idle.push_back(s);
    }
  }
  ASSERT_EQ(idle.size(), 30u);
  for (int i = 1; i <= 30; ++i) {
    EXPECT_EQ(idle[size_t(i - 1)], i % 10 == 0 ? std::string(kCreditText) : kCount7) << "refresh " << i;
  }
  // Panel 1's idle text does not count.
  Status.SetStatus(1, "Vol", 1);
  Run(1, 2);
  EXPECT_EQ(Status.IdleCount(), 30);
}

TEST_F(StatusLineTest, TheCountShownIsTheCountWhenTheIdleTextWasWritten) {
  Panels.Count = 3;
  Status.Tick(Panels);
  EXPECT_EQ(Panels.Shown[0], "Total Album & Track Entries = 3");
  Panels.Count = 500;  // a scan adds entries
  Run(0, 50);
  EXPECT_EQ(Panels.Shown[0], "Total Album & Track Entries = 3");
  Status.SetStatus(0, "Scanning Status: Finished Scanning, 497 Entries Were Added", 15);
  Run(0, 16);
  EXPECT_EQ(Panels.Shown[0], "Total Album & Track Entries = 500");
  EXPECT_EQ(Panels.Writes[0].size(), 3u);  // the panel is written only when something changes
}

TEST_F(StatusLineTest, SlotsBeyondTheTwoPanelsAreNeverShownAndBadPanelsAreIgnored) {
  Status.SetStatus(5, "hidden", 1);
  Status.SetStatus(-1, "nothing", 1);
  Status.SetStatus(11, "nothing", 1);
  Run(0, 3);
  for (const auto& writes : Panels.Writes) {
    for (const std::string& s : writes) {
      EXPECT_NE(s, "hidden");
      EXPECT_NE(s, "nothing");
    }
  }
  EXPECT_EQ(Status.Slot(5).Text, "hidden");
}

// Writers on several threads against the tick: every text reaches the panel whole and with its own duration.
TEST_F(StatusLineTest, TextsFromOtherThreadsArriveWholeWithTheirDuration) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const int32_t duration = i % 4;  // 0 .. 3
        Status.SetStatus(0, std::to_string(duration).append(size_t(20 + t * 40), char('a' + t)), duration);
      }
    });
  }
  for (int tick = 0; tick < 20000; ++tick) {
    Status.Tick(Panels);
    const rStatus slot = Status.Slot(0);
    if (slot.Pending == 0 && !slot.Text.empty()) {
      const int32_t posted = slot.Text[0] - '0';
      // The timer read this slot's text together with its duration.
      if (slot.Text == Panels.Shown[0]) {
        ASSERT_EQ(slot.Duration, posted == 0 ? 15 : posted) << slot.Text;
      }
    }
    const std::string& shown = Panels.Shown[0];
    if (!shown.empty() && shown[0] >= '0' && shown[0] <= '3') {
      const char fill = shown.back();
      ASSERT_EQ(shown.size(), size_t(1 + 20 + (fill - 'a') * 40)) << shown;
      ASSERT_EQ(shown.find_first_not_of(fill, 1), std::string::npos) << shown;
    }
  }
  stop = true;
  for (auto& w : writers) {
    w.join();
  }
}

}  // namespace
}  // namespace tunorra
